// The sound played when a run has finished. The window must never appear in
// the system's media controls, so the media information is cleared after
// every play and once when the page loads.
//
// The sound is fetched from the embedded set and decoded once, then played
// through the page's audio context: WebKitGTK's media elements cannot load
// from our page scheme (its media framework knows no such source), while a
// fetch can. The context is suspended between plays, so an idle window
// renders no silence.
import { SettingsStore } from "../../shared/stores/settings-store.ts";

export const COMPLETION_SOUND_URL = "/sounds/completion.mp3";

interface Player {
  context: AudioContext;
  sound: AudioBuffer;
  playing: number;
}

let player: Promise<Player> | undefined;

async function loadPlayer(): Promise<Player> {
  const response = await fetch(COMPLETION_SOUND_URL);
  if (!response.ok) throw new Error(`${COMPLETION_SOUND_URL}: ${response.status}`);
  const bytes = await response.arrayBuffer();
  const context = new AudioContext();
  try {
    const sound = await context.decodeAudioData(bytes);
    await context.suspend();
    return { context, sound, playing: 0 };
  } catch (error) {
    void context.close();
    throw error;
  }
}

const mediaActions = ["play", "pause", "stop", "seekbackward", "seekforward", "previoustrack", "nexttrack"] as const;

export function clearMediaSession(): void {
  const session = typeof navigator === "undefined" ? undefined : navigator.mediaSession;
  if (!session) return;
  try {
    session.metadata = null;
  } catch {
    // not supported here
  }
  try {
    session.playbackState = "none";
  } catch {
    // not supported here
  }
  for (const action of mediaActions) {
    try {
      session.setActionHandler(action, null);
    } catch {
      // this action is unknown to the engine
    }
  }
}

export async function playCompletionSound(): Promise<void> {
  try {
    const settings = await SettingsStore.getInstance().getSettings();
    if (settings.SOUND_ENABLED === false) return;
    // A failed load is tried again at the next run.
    player ??= loadPlayer().catch((error: unknown) => {
      player = undefined;
      throw error;
    });
    const current = await player;
    const { context } = current;
    await context.resume();
    const source = context.createBufferSource();
    source.buffer = current.sound;
    source.connect(context.destination);
    current.playing += 1;
    source.onended = () => {
      source.disconnect();
      current.playing -= 1;
      if (current.playing === 0) void context.suspend();
    };
    source.start();
    clearMediaSession();
  } catch (error) {
    console.error("[sounds] playCompletionSound failed:", error);
  }
}
