// The sound played when a run has finished. The window must never appear in
// the system's media controls, so the media information is cleared after
// every play and once when the page loads.
import { SettingsStore } from "../../shared/stores/settings-store.ts";

export const COMPLETION_SOUND_URL = "/sounds/completion.mp3";

let audio: HTMLAudioElement | undefined;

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
    audio ??= new Audio(COMPLETION_SOUND_URL);
    audio.currentTime = 0;
    await audio.play();
    clearMediaSession();
  } catch (error) {
    console.error("[sounds] playCompletionSound failed:", error);
  }
}
