import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// An audio context that plays each started source to its end when the test says so.
class StandInContext {
  static made: StandInContext[] = [];
  state: "running" | "suspended" | "closed" = "running";
  readonly destination = {};
  readonly sources: { onended: (() => void) | null; started: boolean; disconnect(): void }[] = [];
  decoded = 0;
  constructor() {
    StandInContext.made.push(this);
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    this.decoded += 1;
    if (bytes.byteLength === 0) throw new DOMException("no audio in it", "EncodingError");
    return { duration: 1 };
  }
  async resume() {
    this.state = "running";
  }
  async suspend() {
    this.state = "suspended";
  }
  async close() {
    this.state = "closed";
  }
  createBufferSource() {
    const source = {
      buffer: null as unknown,
      onended: null as (() => void) | null,
      started: false,
      connect: () => undefined,
      disconnect: () => undefined,
      start() {
        this.started = true;
      },
    };
    this.sources.push(source);
    return source;
  }
  endAll() {
    for (const source of this.sources.splice(0)) source.onended?.();
  }
}

let answers: Response[];
const fetched: string[] = [];

beforeEach(() => {
  vi.resetModules();
  StandInContext.made = [];
  fetched.length = 0;
  answers = [];
  vi.stubGlobal("AudioContext", StandInContext);
  vi.stubGlobal("fetch", async (url: string) => {
    fetched.push(url);
    return answers.shift() ?? new Response(new Uint8Array([1, 2, 3]), { status: 200 });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A fresh page: the module's sound and the settings store start anew.
async function load(soundEnabled = true) {
  const { DEFAULT_SETTINGS, SettingsStore } = await import("../../shared/stores/settings-store.ts");
  vi.spyOn(SettingsStore.getInstance(), "getSettings").mockResolvedValue({ ...DEFAULT_SETTINGS, SOUND_ENABLED: soundEnabled });
  return import("./completion-sound.ts");
}

describe("playCompletionSound", () => {
  it("fetches and decodes the sound once, plays it at every run and rests the context in between", async () => {
    const { playCompletionSound, COMPLETION_SOUND_URL } = await load();
    await playCompletionSound();
    const [context] = StandInContext.made;
    expect(fetched).toEqual([COMPLETION_SOUND_URL]);
    expect(context!.state).toBe("running");
    expect(context!.sources.map((source) => source.started)).toEqual([true]);

    // A second run while the first sound still plays: the context rests only after both.
    await playCompletionSound();
    context!.sources[0]!.onended?.();
    expect(context!.state).toBe("running");
    context!.endAll();
    expect(context!.state).toBe("suspended");

    await playCompletionSound();
    expect(context!.state).toBe("running");
    expect(StandInContext.made).toHaveLength(1);
    expect(context!.decoded).toBe(1);
    expect(fetched).toHaveLength(1);
  });

  it("plays nothing and fetches nothing while the sound is switched off", async () => {
    const { playCompletionSound } = await load(false);
    await playCompletionSound();
    expect(fetched).toEqual([]);
    expect(StandInContext.made).toEqual([]);
  });

  it("reports a failed load on the console and tries again at the next run", async () => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => undefined);
    answers = [new Response("", { status: 404 }), new Response(new Uint8Array(0), { status: 200 })];
    const { playCompletionSound } = await load();
    await playCompletionSound();
    await playCompletionSound();
    expect(failures.mock.calls.map((call) => call[0])).toEqual([
      "[sounds] playCompletionSound failed:",
      "[sounds] playCompletionSound failed:",
    ]);
    // The undecodable one gave its context back.
    expect(StandInContext.made.map((context) => context.state)).toEqual(["closed"]);
    await playCompletionSound();
    expect(fetched).toHaveLength(3);
    expect(StandInContext.made.at(-1)!.sources[0]!.started).toBe(true);
  });
});
