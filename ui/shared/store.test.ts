import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "./testing/fake-core.ts";

vi.mock("./ipc.ts", async () => (await import("./testing/fake-core.ts")).ipcModule());

const { Store, loadStore, STORE_CHANGE_EVENT } = await import("./store.ts");

// A core holding one document per file, answering as the store service does.
function documents(files: Record<string, Record<string, unknown>> = {}) {
  core.script = (cmd, args) => {
    const path = String(args.path);
    const file = (files[path] ??= {});
    const key = String(args.key);
    switch (cmd) {
      case "plugin:store|load":
        return path;
      case "plugin:store|get":
        return Object.hasOwn(file, key) ? file[key] : null;
      case "plugin:store|set":
        file[key] = args.value;
        return null;
      case "plugin:store|delete": {
        const had = key in file;
        delete file[key];
        return had;
      }
      case "plugin:store|entries":
        return Object.entries(file);
      default:
        throw `unexpected ${cmd}`;
    }
  };
  return files;
}

beforeEach(() => core.reset());

describe("Store", () => {
  it("names its file in every call", async () => {
    documents({ "settings.json": { SOUND_ENABLED: false } });
    const store = await Store.load("settings.json");
    await store.set("SHOW_DIFF", true);
    await expect(store.get("SOUND_ENABLED")).resolves.toBe(false);
    await expect(store.delete("SHOW_DIFF")).resolves.toBe(true);
    await expect(store.entries()).resolves.toEqual([["SOUND_ENABLED", false]]);
    expect(core.calls).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json" } },
      { cmd: "plugin:store|set", args: { path: "settings.json", key: "SHOW_DIFF", value: true } },
      { cmd: "plugin:store|get", args: { path: "settings.json", key: "SOUND_ENABLED" } },
      { cmd: "plugin:store|delete", args: { path: "settings.json", key: "SHOW_DIFF" } },
      { cmd: "plugin:store|entries", args: { path: "settings.json" } },
    ]);
  });

  it.each([
    ["a stored value", { language: "de" }, "de"],
    ["a stored falsy value", { language: "" }, ""],
    ["an absent key with a default", {}, "en"],
  ])("get gives %s", async (_case, file, expected) => {
    documents({ "language.json": file });
    const store = await loadStore("language.json", { defaults: { language: "en" } });
    await expect(store.get("language")).resolves.toBe(expected);
  });

  it("gives undefined for an absent key without a default, and never writes the defaults", async () => {
    const files = documents();
    const store = await Store.load("theme.json", { defaults: { theme: "system" } });
    await expect(store.get("other")).resolves.toBeUndefined();
    await expect(store.get("toString")).resolves.toBeUndefined();
    expect(files["theme.json"]).toEqual({});
    expect(core.calls.map((call) => call.cmd)).toEqual(["plugin:store|load", "plugin:store|get", "plugin:store|get"]);
  });

  it("rejects with the core's text", async () => {
    core.script = () => {
      throw "invalid store path: ../x.json";
    };
    await expect(Store.load("../x.json")).rejects.toBe("invalid store path: ../x.json");
  });

  it("sends the right arguments for the file-wide commands", async () => {
    core.script = (cmd) => ({ "plugin:store|load": "a.json", "plugin:store|keys": ["k"], "plugin:store|length": 1 })[cmd] ?? null;
    const store = await Store.load("a.json");
    await expect(store.keys()).resolves.toEqual(["k"]);
    await expect(store.length()).resolves.toBe(1);
    for (const run of [() => store.clear(), () => store.reset(), () => store.reload(), () => store.save()])
      await expect(run()).resolves.toBeUndefined();
    expect(core.calls.slice(1)).toEqual(
      ["keys", "length", "clear", "reset", "reload", "save"].map((name) => ({ cmd: `plugin:store|${name}`, args: { path: "a.json" } })),
    );
  });

  it("finds an opened file through get_store", async () => {
    core.script = (_cmd, args) => (args.path === "open.json" ? "open.json" : null);
    await expect(Store.get("open.json")).resolves.toMatchObject({ path: "open.json" });
    await expect(Store.get("closed.json")).resolves.toBeNull();
    expect(core.calls.map((call) => call.cmd)).toEqual(["plugin:store|get_store", "plugin:store|get_store"]);
  });
});

describe("Store change listeners", () => {
  const change = (path: string, key: string, value: unknown, exists = true) =>
    core.emit(STORE_CHANGE_EVENT, { path, key, value, exists });

  it("onKeyChange follows one key of its own file, with the default once it is removed", async () => {
    documents();
    const store = await Store.load("loading-color.json", { defaults: { config: { mode: "fixed", hue: 270 } } });
    const seen: unknown[] = [];
    const unlisten = await store.onKeyChange("config", (value) => seen.push(value));
    expect(core.calls.at(-1)).toEqual({ cmd: "plugin:event|listen", args: { event: "store://change" } });

    change("loading-color.json", "config", { mode: "rainbow", hue: 270 });
    change("loading-color.json", "other", 1);
    change("theme.json", "config", "dark");
    change("loading-color.json", "config", null, false);
    expect(seen).toEqual([{ mode: "rainbow", hue: 270 }, { mode: "fixed", hue: 270 }]);

    await unlisten();
    expect(core.listenerCount(STORE_CHANGE_EVENT)).toBe(0);
    change("loading-color.json", "config", { mode: "random", hue: 1 });
    expect(seen).toHaveLength(2);
  });

  it("onChange reports every key of its own file", async () => {
    documents();
    const store = await Store.load("checklist.json");
    const seen: [string, unknown][] = [];
    await store.onChange((key, value) => seen.push([key, value]));
    change("checklist.json", "dismissed", true);
    change("checklist.json", "collapsed", null, false);
    change("settings.json", "dismissed", false);
    core.emit(STORE_CHANGE_EVENT, "not a change");
    expect(seen).toEqual([
      ["dismissed", true],
      ["collapsed", undefined],
    ]);
  });
});
