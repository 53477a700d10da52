import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";
import { serveDocuments, writes } from "./testing/memory-documents.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { DEFAULT_SETTINGS, SettingsStore } = await import("./settings-store.ts");
const { ThemeStore } = await import("./theme-store.ts");
const { LoadingColorStore } = await import("./loading-color-store.ts");
const { ChecklistStore } = await import("./checklist-store.ts");
const { readOnboardingState, resetOnboarding, completeOnboarding, getOnboardingState } = await import("./onboarding-store.ts");
const { GlobalShortcutStore } = await import("./global-shortcut-store.ts");
const { StoreOpener } = await import("./store-opener.ts");

beforeEach(() => core.reset());

describe("settings.json", () => {
  it.each([
    ["an empty file", {}, DEFAULT_SETTINGS],
    ["one stored switch", { SOUND_ENABLED: false }, { ...DEFAULT_SETTINGS, SOUND_ENABLED: false }],
    [
      "keys of other parts of the program",
      { onboarding: { completed: true }, schema_version: 1, SHOW_DIFF: false },
      { ...DEFAULT_SETTINGS, SHOW_DIFF: false },
    ],
    ["a stored null, passed on as stored", { STREAMING_ENABLED: null }, { ...DEFAULT_SETTINGS, STREAMING_ENABLED: null }],
    ["a value of another type, passed on unchecked", { BETA_CHANNEL_ENABLED: "yes" }, { ...DEFAULT_SETTINGS, BETA_CHANNEL_ENABLED: "yes" }],
  ])("getSettings of %s gives exactly the six known keys", async (_case, file, expected) => {
    serveDocuments({ "settings.json": file });
    await expect(SettingsStore.getInstance().getSettings()).resolves.toStrictEqual(expected);
  });

  it("refuses a key it does not know and writes nothing", async () => {
    const files = serveDocuments({ "settings.json": { onboarding: { completed: true, currentStep: "complete" } } });
    await expect(SettingsStore.getInstance().updateSetting("onboarding", null)).rejects.toThrow("Invalid setting key: onboarding");
    expect(writes()).toEqual([]);
    expect(files["settings.json"]).toEqual({ onboarding: { completed: true, currentStep: "complete" } });
  });

  it("sets a known key, then saves the file", async () => {
    const files = serveDocuments();
    await SettingsStore.getInstance().updateSetting("SOUND_ENABLED", false);
    expect(writes().map((call) => call.cmd)).toEqual(["plugin:store|set", "plugin:store|save"]);
    expect(files["settings.json"]).toEqual({ SOUND_ENABLED: false });
  });
});

describe("theme.json and loading-color.json", () => {
  it.each([
    [{}, "system"],
    [{ theme: null }, "system"],
    [{ theme: "dark" }, "dark"],
    [{ theme: "sepia" }, "sepia"],
  ])("theme %j reads as %s", async (file, expected) => {
    serveDocuments({ "theme.json": file });
    await expect(ThemeStore.getInstance().getTheme()).resolves.toBe(expected);
  });

  it("announces a stored theme to every window, and a failed announcement still stores it", async () => {
    const files = serveDocuments();
    await ThemeStore.getInstance().setTheme("light");
    expect(core.calls.at(-1)).toEqual({ cmd: "plugin:event|emit", args: { event: "theme-changed", payload: { theme: "light" } } });

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const stores = core.script;
    core.script = (cmd, args) => {
      if (cmd === "plugin:event|emit") throw "no emitting";
      return stores(cmd, args);
    };
    await expect(ThemeStore.getInstance().setTheme("dark")).resolves.toBeUndefined();
    expect(files["theme.json"]).toEqual({ theme: "dark" });
    expect(error).toHaveBeenCalledWith("Failed to emit theme change event:", "no emitting");
    error.mockRestore();
  });

  it.each([
    [{}, { mode: "fixed", hue: 270 }],
    [{ config: null }, { mode: "fixed", hue: 270 }],
    [{ config: { mode: "rainbow", hue: 40 } }, { mode: "rainbow", hue: 40 }],
  ])("loading colour %j reads as %j", async (file, expected) => {
    serveDocuments({ "loading-color.json": file });
    await expect(LoadingColorStore.getInstance().getConfig()).resolves.toEqual(expected);
  });

  it("gives the default config when another window deletes it", async () => {
    serveDocuments();
    const seen: unknown[] = [];
    await LoadingColorStore.getInstance().onConfigChange((config) => seen.push(config));
    core.emit("store://change", { path: "loading-color.json", key: "config", value: { mode: "random", hue: 10 }, exists: true });
    core.emit("store://change", { path: "loading-color.json", key: "config", value: null, exists: false });
    core.emit("store://change", { path: "theme.json", key: "config", value: { mode: "random", hue: 1 }, exists: true });
    expect(seen).toEqual([
      { mode: "random", hue: 10 },
      { mode: "fixed", hue: 270 },
    ]);
  });
});

describe("opening a store file", () => {
  it.each([
    ["remember", 1],
    ["retry", 2],
  ] as const)("after a failed open, %s makes %i load calls for two uses", async (onFailure, loads) => {
    serveDocuments({}, { "x.json": "disk on fire" });
    const opener = new StoreOpener("x.json", undefined, onFailure);
    await expect(opener.open()).rejects.toBe("disk on fire");
    await expect(opener.open()).rejects.toBe("disk on fire");
    expect(core.calls.filter((call) => call.cmd === "plugin:store|load")).toHaveLength(loads);
  });

  it("lets callers that arrive during the open share it", async () => {
    serveDocuments();
    const opener = new StoreOpener("y.json", undefined, "retry");
    const [a, b] = await Promise.all([opener.open(), opener.open()]);
    expect(a).toBe(b);
    expect(core.calls.filter((call) => call.cmd === "plugin:store|load")).toHaveLength(1);
  });
});

describe("checklist.json", () => {
  const store = ChecklistStore.getInstance();

  it("fills absent keys with their defaults", async () => {
    serveDocuments({ "checklist.json": { collapsed: true, completedItems: ["create-prompt"] } });
    await expect(store.getState()).resolves.toEqual({ dismissed: false, collapsed: true, completedItems: ["create-prompt"], visitedTabs: [] });
  });

  it("appends completed ids after the stored ones without duplicates, and saves even when none is new", async () => {
    const files = serveDocuments({ "checklist.json": { completedItems: ["b", "a"] } });
    await store.markCompleted(["c", "a", "d", "c"]);
    expect(files["checklist.json"]?.completedItems).toEqual(["b", "a", "c", "d"]);
    core.calls.length = 0;
    await store.markCompleted(["a"]);
    expect(writes().map((call) => call.cmd)).toEqual(["plugin:store|set", "plugin:store|save"]);
  });

  // Every checklist view of the page records what it sees, often at the same moment.
  it.each([
    ["two recordings", (s: typeof store) => [s.markCompleted(["b"]), s.markCompleted(["c"])], { completedItems: ["a", "b", "c"] }],
    ["two visits", (s: typeof store) => [s.markTabVisited("history"), s.markTabVisited("statistics")], { visitedTabs: ["history", "statistics"] }],
  ])("keeps every change of %s made at once", async (_case, writeAll, expected) => {
    const files = serveDocuments({ "checklist.json": { completedItems: ["a"] } });
    await Promise.all(writeAll(store));
    expect(files["checklist.json"]).toMatchObject(expected);
  });

  it("records a visited page once", async () => {
    const files = serveDocuments();
    await store.markTabVisited("history");
    core.calls.length = 0;
    await store.markTabVisited("history");
    expect(writes()).toEqual([]);
    expect(files["checklist.json"]?.visitedTabs).toEqual(["history"]);
  });

  it("resets all four keys", async () => {
    const files = serveDocuments({ "checklist.json": { dismissed: true, collapsed: true, completedItems: ["a"], visitedTabs: ["history"] } });
    await store.reset();
    expect(files["checklist.json"]).toEqual({ dismissed: false, collapsed: false, completedItems: [], visitedTabs: [] });
  });
});

describe("the onboarding state", () => {
  it.each([
    ["no key", undefined, { completed: false, currentStep: "welcome" }],
    ["a legacy sandbox step", { completed: false, currentStep: "sandbox" }, { completed: false, currentStep: "features" }],
    ["a legacy library step", { completed: false, currentStep: "library" }, { completed: false, currentStep: "features" }],
    ["completed at the welcome step", { completed: true, currentStep: "welcome" }, { completed: true, currentStep: "welcome" }],
    ["an unknown step", { completed: false, currentStep: "tour" }, { completed: false, currentStep: "tour" }],
    ["only a step", { currentStep: "support" }, { completed: false, currentStep: "support" }],
  ])("%s reads as %j", (_case, stored, expected) => {
    expect(readOnboardingState(stored)).toEqual(expected);
  });

  it("replaces the whole object under onboarding and leaves the switches alone", async () => {
    const files = serveDocuments({ "settings.json": { SOUND_ENABLED: false, onboarding: { completed: false, currentStep: "library" } } });
    await expect(getOnboardingState()).resolves.toEqual({ completed: false, currentStep: "features" });
    expect(files["settings.json"]?.onboarding).toEqual({ completed: false, currentStep: "library" });
    await completeOnboarding();
    expect(files["settings.json"]).toEqual({ SOUND_ENABLED: false, onboarding: { completed: true, currentStep: "complete" } });
    await resetOnboarding();
    expect(files["settings.json"]?.onboarding).toEqual({ completed: false, currentStep: "welcome" });
  });
});

describe("global-shortcut.json", () => {
  it("clears a shortcut from the file even when the core refuses to unregister it", async () => {
    const files = serveDocuments({ "global-shortcut.json": { shortcut: "Alt+Space", clipboardShortcut: "Alt+V" } });
    const stores = core.script;
    core.script = (cmd, args) => {
      if (cmd.startsWith("unregister_")) throw `Command ${cmd} not found`;
      return stores(cmd, args);
    };
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const shortcuts = GlobalShortcutStore.getInstance();
    await shortcuts.setShortcut(null);
    await shortcuts.setClipboardShortcut("  ");
    expect(files["global-shortcut.json"]).toEqual({});
    expect(error).toHaveBeenCalledWith('Failed to unregister global shortcut "":', "Command unregister_global_shortcut_command not found");
    error.mockRestore();
    await expect(shortcuts.getShortcut()).resolves.toBeNull();
  });

  it("stores a shortcut only after the core registered it, and registers the same text once", async () => {
    const files = serveDocuments();
    const stores = core.script;
    let refuse = true;
    core.script = (cmd, args) => {
      if (cmd === "register_global_shortcut_command" && refuse) throw "taken by another program";
      return stores(cmd, args);
    };
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const shortcuts = GlobalShortcutStore.getInstance();
    await expect(shortcuts.setShortcut("Alt+K")).rejects.toBe("taken by another program");
    expect(writes()).toEqual([]);
    refuse = false;
    await shortcuts.setShortcut("Alt+K");
    await shortcuts.setShortcut("Alt+K");
    expect(core.calls.filter((call) => call.cmd === "register_global_shortcut_command")).toHaveLength(2);
    expect(files["global-shortcut.json"]).toEqual({ shortcut: "Alt+K" });
    error.mockRestore();
  });
});
