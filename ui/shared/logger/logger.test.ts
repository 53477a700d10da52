import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";
import { serveKeyring } from "../testing/memory-keyring.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { FrontendLogger, QUEUE_LIMIT, llmRequestSummaryText } = await import("./debug-logger.ts");
const { DEFAULT_SETTINGS, SettingsStore } = await import("../stores/settings-store.ts");

type Read = "on" | "off" | "failing" | "pending";

function settingsRead(read: Read) {
  const store = SettingsStore.getInstance();
  if (read === "pending") return vi.spyOn(store, "getSettings").mockReturnValue(new Promise(() => undefined));
  if (read === "failing") return vi.spyOn(store, "getSettings").mockRejectedValue("settings.json is unreadable");
  return vi.spyOn(store, "getSettings").mockResolvedValue({ ...DEFAULT_SETTINGS, DEBUG_MODE_ENABLED: read === "on" });
}

const sent = () =>
  core.calls.filter((call) => call.cmd === "write_frontend_log").map((call) => `${String(call.args?.category)}:${String(call.args?.message)}`);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let consoleLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  core.reset();
  consoleLog = vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

describe("frontendLogQueued", () => {
  it.each<[string, Read, ((logger: InstanceType<typeof FrontendLogger>) => void) | null, string[]]>([
    ["the flag reads true", "on", null, ["A:one", "B:two", "A:three"]],
    ["the flag reads false", "off", null, []],
    ["debug mode is switched on before the read ends", "pending", (logger) => logger.setFrontendDebugMode(true), ["A:one", "B:two", "A:three"]],
    ["debug mode is switched off before the read ends", "pending", (logger) => logger.setFrontendDebugMode(false), []],
    ["the settings cannot be read", "failing", null, []],
  ])("sends the queued lines in order to the core only when %s", async (_case, read, then, expected) => {
    settingsRead(read);
    const logger = new FrontendLogger();
    logger.frontendLogQueued("A", "one");
    logger.frontendLogQueued("B", "two");
    logger.frontendLogQueued("A", "three");
    then?.(logger);
    await settle();
    expect(sent()).toEqual(expected);
    expect(consoleLog).not.toHaveBeenCalled();
  });

  it("prints and sends each line once the flag is true, and nothing once it is false", async () => {
    settingsRead("on");
    const logger = new FrontendLogger();
    await expect(logger.isFrontendDebugEnabled()).resolves.toBe(true);
    core.script = () => {
      throw "the core's debug mode is off";
    };
    logger.frontendLogQueued("LLM", "line");
    await settle();
    expect(sent()).toEqual(["LLM:line"]);
    expect(consoleLog).toHaveBeenCalledWith(expect.stringMatching(/^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[TS:LLM\] line$/));

    logger.setFrontendDebugMode(false);
    logger.frontendLogQueued("LLM", "dropped");
    await settle();
    expect(sent()).toEqual(["LLM:line"]);
  });

  it("keeps the newest lines while the settings cannot be read, and reads again on every call", async () => {
    const read = settingsRead("failing");
    const logger = new FrontendLogger();
    for (let n = 1; n <= QUEUE_LIMIT + 5; n++) logger.frontendLogQueued("N", String(n));
    await settle();
    expect(read).toHaveBeenCalledTimes(QUEUE_LIMIT + 5);

    read.mockResolvedValue({ ...DEFAULT_SETTINGS, DEBUG_MODE_ENABLED: true });
    logger.frontendLogQueued("N", "last");
    await settle();
    const lines = sent();
    expect(lines).toHaveLength(QUEUE_LIMIT);
    expect([lines[0], lines[lines.length - 2], lines[lines.length - 1]]).toEqual(["N:7", `N:${QUEUE_LIMIT + 5}`, "N:last"]);
  });

  it("keeps a flag set while a read runs", async () => {
    let finish = (_: typeof DEFAULT_SETTINGS) => {};
    vi.spyOn(SettingsStore.getInstance(), "getSettings").mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const logger = new FrontendLogger();
    const reading = logger.isFrontendDebugEnabled();
    logger.setFrontendDebugMode(true);
    finish({ ...DEFAULT_SETTINGS, DEBUG_MODE_ENABLED: false });
    await expect(reading).resolves.toBe(true);
  });
});

describe("the request summary and the network line", () => {
  it.each([
    [
      "a success without counts",
      { success: true, provider: "openai", model: "gpt-5", latencyMs: 812 },
      "=== LLM Request Completed ===\n  Status: SUCCESS\n  Provider: openai\n  Model: gpt-5\n  Tokens: ? total (? in, ? out)\n  Output Length: ? chars\n  Latency: 812ms",
    ],
    [
      "a success with zero counts",
      { success: true, provider: "openrouter", model: "a/b", inputTokens: 0, outputTokens: 0, totalTokens: 0, outputLength: 0, latencyMs: 0 },
      "=== LLM Request Completed ===\n  Status: SUCCESS\n  Provider: openrouter\n  Model: a/b\n  Tokens: 0 total (0 in, 0 out)\n  Output Length: 0 chars\n  Latency: 0ms",
    ],
    [
      "a failure without an error",
      { success: false, provider: "openai", model: "gpt-5", latencyMs: 0, totalTokens: 9 },
      "=== LLM Request Failed ===\n  Status: FAILED\n  Provider: openai\n  Model: gpt-5\n  Error: unknown\n  Latency: 0ms",
    ],
    [
      "a failure",
      { success: false, provider: "openai", model: "gpt-5", latencyMs: 0, error: "Request cancelled" },
      "=== LLM Request Failed ===\n  Status: FAILED\n  Provider: openai\n  Model: gpt-5\n  Error: Request cancelled\n  Latency: 0ms",
    ],
  ])("%s", (_case, summary, text) => {
    expect(llmRequestSummaryText(summary)).toBe(text);
  });

  it("logs both through the queue", async () => {
    settingsRead("on");
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const logger = new FrontendLogger();
    logger.logNetworkStatus();
    logger.logLlmRequestSummary({ success: false, provider: "openai", model: "m", latencyMs: 0 });
    await settle();
    expect(sent()).toEqual(["NETWORK:Online: false", `LLM:${llmRequestSummaryText({ success: false, provider: "openai", model: "m", latencyMs: 0 })}`]);
  });
});

describe("logFrontendEnvironment", () => {
  const monitor = (name: string | null, x: number) => ({ name, size: { width: 1920, height: 1080 }, position: { x, y: 0 }, scaleFactor: 1.5 });
  const windowAnswers: Record<string, unknown> = {
    "plugin:window|inner_size": { width: 700, height: 62 },
    "plugin:window|outer_size": { width: 702, height: 64 },
    "plugin:window|outer_position": { x: 610, y: 300 },
    "plugin:window|scale_factor": 1.5,
    "plugin:window|is_visible": true,
    "plugin:window|is_focused": false,
  };
  const head = ["FRONTEND:=== Frontend Environment Info ===", "API_KEYS:openai=configured, openrouter=not configured"];
  const windowLine = "WINDOW:Inner size: 700x62, outer size: 702x64, position: (610, 300), scale: 1.5, visible: true, focused: false";
  const tail = ["NETWORK:Online: true", "FRONTEND:=== End Frontend Info ==="];

  it.each([
    [
      "one monitor",
      [monitor("HDMI-1", 0)],
      ["DISPLAY:Monitor count: 1", "DISPLAY:Current monitor: HDMI-1, size=1920x1080, scale=1.5, position=(0, 0)"],
    ],
    [
      "two monitors",
      [monitor("HDMI-1", 0), monitor(null, 1920)],
      [
        "DISPLAY:Monitor count: 2",
        "DISPLAY:Current monitor: HDMI-1, size=1920x1080, scale=1.5, position=(0, 0)",
        "DISPLAY:  Monitor 1: HDMI-1, size=1920x1080, scale=1.5",
        "DISPLAY:  Monitor 2: unnamed, size=1920x1080, scale=1.5",
      ],
    ],
  ])("sends the dump in order with %s, naming keys by presence only", async (_case, monitors, display) => {
    settingsRead("on");
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(true);
    core.script = (cmd) => ({ ...windowAnswers, "plugin:window|available_monitors": monitors, "plugin:window|current_monitor": monitors[0] })[cmd];
    serveKeyring({ "openai/morvantix": "sk-secret", "openrouter/morvantix": "" });
    await new FrontendLogger().logFrontendEnvironment();
    expect(sent()).toEqual([...head, ...display, windowLine, ...tail]);
    expect(JSON.stringify(core.calls.filter((call) => call.cmd === "write_frontend_log"))).not.toContain("sk-secret");
  });

  it("reports failed queries in their own category and goes on", async () => {
    settingsRead("on");
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(true);
    core.script = (cmd) => {
      if (cmd.startsWith("plugin:window|")) throw `${cmd} is not supported`;
      return null;
    };
    serveKeyring({}, { get: "locked" });
    await new FrontendLogger().logFrontendEnvironment();
    expect(sent()).toEqual([
      head[0],
      "API_KEYS:openai=error, openrouter=error",
      "DISPLAY:Failed to get monitor info: plugin:window|available_monitors is not supported",
      "WINDOW:Failed to get window info: plugin:window|inner_size is not supported",
      ...tail,
    ]);
  });

  it("sends nothing while debug mode is off", async () => {
    settingsRead("off");
    await new FrontendLogger().logFrontendEnvironment();
    expect(core.calls).toEqual([]);
  });
});
