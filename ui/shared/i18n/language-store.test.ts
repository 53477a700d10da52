import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { LanguageStore } = await import("./language-store.ts");

// language.json as the store service keeps it; `failOpen` makes every load fail.
function languageFile(initial: Record<string, unknown> | undefined, failOpen?: string) {
  const file: Record<string, unknown> = { ...initial };
  core.script = (cmd, args) => {
    const key = String(args.key);
    switch (cmd) {
      case "plugin:store|load":
        if (failOpen) throw failOpen;
        return args.path;
      case "plugin:store|get":
        return Object.hasOwn(file, key) ? file[key] : null;
      case "plugin:store|set":
        file[key] = args.value;
        return null;
      case "plugin:store|save":
        return null;
      default:
        throw `unexpected ${cmd}`;
    }
  };
  return file;
}

const browserLanguage = (tag: string) => vi.spyOn(navigator, "language", "get").mockReturnValue(tag);

beforeEach(() => core.reset());
afterEach(() => {
  vi.restoreAllMocks();
});

describe("LanguageStore", () => {
  it("is one instance per page, opening language.json once with its defaults", async () => {
    expect(LanguageStore.getInstance()).toBe(LanguageStore.getInstance());
    languageFile({ language: "de", initialized: true });
    const store = new LanguageStore();
    const [a, b] = await Promise.all([store.getStore(), store.getStore()]);
    expect(a).toBe(b);
    await store.getLanguage();
    expect(core.calls.filter((call) => call.cmd === "plugin:store|load")).toEqual([
      { cmd: "plugin:store|load", args: { path: "language.json" } },
    ]);
  });

  it.each([
    // stored file, browser language, result, file afterwards
    [undefined, "de-CH", "de", { language: "de", initialized: true }],
    [undefined, "pt-BR", "en", { language: "en", initialized: true }],
    [undefined, "", "en", { language: "en", initialized: true }],
    [{ language: "de", initialized: false }, "en-GB", "en", { language: "en", initialized: true }],
    [{ language: "en", initialized: null }, "de-AT", "de", { language: "de", initialized: true }],
    [{ language: "de", initialized: true }, "en-US", "de", { language: "de", initialized: true }],
    [{ language: "fr", initialized: true }, "de-DE", "fr", { language: "fr", initialized: true }],
    [{ language: null, initialized: true }, "de-DE", "en", { language: null, initialized: true }],
    [{ initialized: true }, "de-DE", "en", { initialized: true }],
  ])("getLanguage of %j with browser %j gives %s", async (stored, tag, result, after) => {
    const file = languageFile(stored);
    browserLanguage(tag);
    expect(await new LanguageStore().getLanguage()).toBe(result);
    expect(file).toEqual(after);
  });

  it("detects only once, and saves what it detected", async () => {
    const file = languageFile(undefined);
    browserLanguage("de-DE");
    const store = new LanguageStore();
    expect(await store.getLanguage()).toBe("de");
    expect(core.calls.map((call) => call.cmd)).toContain("plugin:store|save");
    browserLanguage("en-US");
    expect(await store.getLanguage()).toBe("de");
    expect(file).toEqual({ language: "de", initialized: true });
  });

  it("setLanguage stores and saves the code, leaving initialized alone", async () => {
    const file = languageFile(undefined);
    await new LanguageStore().setLanguage("de");
    expect(file).toEqual({ language: "de" });
    expect(core.calls.map((call) => call.cmd)).toEqual(["plugin:store|load", "plugin:store|set", "plugin:store|save"]);
  });

  it("remembers a failed open until the page reloads", async () => {
    languageFile(undefined, "invalid store path: language.json");
    const store = new LanguageStore();
    await expect(store.getLanguage()).rejects.toBe("invalid store path: language.json");
    languageFile({ language: "de", initialized: true });
    await expect(store.getLanguage()).rejects.toBe("invalid store path: language.json");
    await expect(store.setLanguage("de")).rejects.toBe("invalid store path: language.json");
    expect(core.calls.filter((call) => call.cmd === "plugin:store|load")).toHaveLength(1);
  });
});
