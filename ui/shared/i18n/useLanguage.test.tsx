import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { default: i18n } = await import("./i18n.ts");
const { LanguageStore } = await import("./language-store.ts");
const { useLanguage, LANGUAGE_QUERY_KEY } = await import("./useLanguage.ts");
const { useLanguageSync, LANGUAGE_CHANGED_EVENT } = await import("./useLanguageSync.ts");
const { INDICATOR_TEXTS_EVENT, INDICATOR_TEXTS_WANTED_EVENT, readIndicatorTexts, ENGLISH_INDICATOR_TEXTS, INDICATOR_TEXT_KEYS } = await import("./indicator-texts.ts");
const { default: english } = await import("../../../locales/en.json");

interface Core {
  file: Record<string, unknown>;
  // What the page showed when the core was told, in call order.
  told: { language: unknown; pageLanguage: string }[];
  // What the page sent the minimal indicator, in order.
  indicator: unknown[];
}

interface Failures {
  open?: string;
  write?: string;
  core?: string;
}

// language.json and the core's set_i18n_language; `fail` names the steps that
// fail, and may be changed while the test runs.
function fakeCore(stored: Record<string, unknown> | undefined, fail: Failures = {}): Core {
  const state: Core = { file: { ...stored }, told: [], indicator: [] };
  core.script = (cmd, args) => {
    const key = String(args.key);
    switch (cmd) {
      case "plugin:store|load":
        if (fail.open) throw fail.open;
        return args.path;
      case "plugin:store|get":
        return Object.hasOwn(state.file, key) ? state.file[key] : null;
      case "plugin:store|set":
        if (fail.write) throw fail.write;
        state.file[key] = args.value;
        return null;
      case "plugin:store|save":
        return null;
      case "plugin:event|emit":
        if (args.event === INDICATOR_TEXTS_EVENT) state.indicator.push(args.payload);
        return null;
      case "set_i18n_language":
        state.told.push({ language: args.language, pageLanguage: i18n.language });
        if (fail.core) throw fail.core;
        return null;
      default:
        throw `unexpected ${cmd}`;
    }
  };
  return state;
}

let client: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;

beforeEach(async () => {
  core.reset();
  client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  // A fresh page: its language store not opened yet, its texts in English.
  vi.spyOn(LanguageStore, "getInstance").mockReturnValue(new LanguageStore());
  await i18n.changeLanguage("en");
});

afterEach(() => {
  cleanup();
  client.clear();
  vi.restoreAllMocks();
});

describe("useLanguage", () => {
  it("reads the stored language and applies it to the page", async () => {
    fakeCore({ language: "de", initialized: true });
    const { result } = renderHook(() => useLanguage(), { wrapper });
    expect(result.current.language).toBe("en");
    expect(result.current.supportedLanguages).toEqual({ en: "English", de: "Deutsch" });
    await waitFor(() => expect(result.current.language).toBe("de"));
    expect(i18n.language).toBe("de");
    expect(i18n.t("tray.quit")).toBe("Beenden");
  });

  it("runs the first-start detection without telling the core", async () => {
    const state = fakeCore(undefined);
    vi.spyOn(navigator, "language", "get").mockReturnValue("de-CH");
    const { result } = renderHook(() => useLanguage(), { wrapper });
    await waitFor(() => expect(result.current.language).toBe("de"));
    expect(state.file).toEqual({ language: "de", initialized: true });
    expect(state.told).toEqual([]);
  });

  it("reports a store that cannot be opened and keeps English", async () => {
    fakeCore(undefined, { open: "invalid store path: language.json" });
    const { result } = renderHook(() => useLanguage(), { wrapper });
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error).toBe("invalid store path: language.json");
    expect(result.current.language).toBe("en");
    expect(i18n.language).toBe("en");
  });

  it("changes the language: store, page, core, then the cached read", async () => {
    const state = fakeCore({ language: "de", initialized: true });
    const { result } = renderHook(() => useLanguage(), { wrapper });
    await waitFor(() => expect(result.current.language).toBe("de"));

    await act(() => result.current.changeLanguage.mutateAsync("en"));
    expect(state.file.language).toBe("en");
    expect(state.told).toEqual([{ language: "en", pageLanguage: "en" }]);
    expect(i18n.language).toBe("en");
    expect(client.getQueryData(LANGUAGE_QUERY_KEY)).toBe("en");
    await waitFor(() => expect(result.current.changeLanguage.isSuccess).toBe(true));
    expect(result.current.language).toBe("en");
    const storeCalls = core.calls.map((call) => call.cmd).filter((cmd) => cmd !== "plugin:store|get");
    expect(storeCalls.slice(-3)).toEqual(["plugin:store|set", "plugin:store|save", "set_i18n_language"]);
  });

  it.each([
    // failing step, error, stored language, page language, core told
    ["write", "cannot write language.json", "en", "en", false],
    ["core", "the menu cannot be set", "de", "de", true],
  ] as const)("a failing %s step reports %j and leaves stored %s, page %s", async (step, error, stored, page, told) => {
    const fail: Failures = {};
    const state = fakeCore({ language: "en", initialized: true }, fail);
    const { result } = renderHook(() => useLanguage(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    fail[step] = error;

    await act(async () => {
      await expect(result.current.changeLanguage.mutateAsync("de")).rejects.toBe(error);
    });
    await waitFor(() => expect(result.current.changeLanguage.isError).toBe(true));
    expect(result.current.changeLanguage.error).toBe(error);
    expect(state.file.language).toBe(stored);
    expect(i18n.language).toBe(page);
    expect(state.told.length > 0).toBe(told);
    expect(result.current.language).toBe("en");
  });
});

describe("useLanguageSync", () => {
  const listening = () => waitFor(() => expect(core.listenerCount(LANGUAGE_CHANGED_EVENT)).toBe(1));

  it("applies the stored language, then follows announced changes", async () => {
    fakeCore({ language: "de", initialized: true });
    const switches = vi.spyOn(i18n, "changeLanguage");
    const { unmount } = renderHook(() => useLanguageSync(), { wrapper });
    await listening();
    await waitFor(() => expect(i18n.language).toBe("de"));

    const cases: [unknown, string, number][] = [
      // payload, page language afterwards, switches so far
      ["de", "de", 1],
      ["en", "en", 2],
      ["en", "en", 2],
      [7, "en", 2],
      ["de", "de", 3],
    ];
    for (const [payload, language, count] of cases) {
      act(() => core.emit(LANGUAGE_CHANGED_EVENT, payload));
      await waitFor(() => expect(i18n.language).toBe(language));
      expect(switches).toHaveBeenCalledTimes(count);
    }

    unmount();
    await waitFor(() => expect(core.listenerCount(LANGUAGE_CHANGED_EVENT)).toBe(0));
    expect(core.calls.some((call) => call.cmd === "plugin:store|set")).toBe(false);
  });

  it("drops a failed read and still follows the event", async () => {
    fakeCore(undefined, { open: "invalid store path: language.json" });
    renderHook(() => useLanguageSync(), { wrapper });
    await listening();
    expect(i18n.language).toBe("en");
    act(() => core.emit(LANGUAGE_CHANGED_EVENT, "de"));
    await waitFor(() => expect(i18n.language).toBe("de"));
  });

  it("tells the minimal indicator its texts once the stored language is applied, after each switch and when asked", async () => {
    const state = fakeCore({ language: "de", initialized: true });
    renderHook(() => useLanguageSync(), { wrapper });
    await waitFor(() => expect(state.indicator).toHaveLength(1));
    const german = { language: "de", processing: "Wird verarbeitet", cancel: "Abbrechen", error: "Fehler", cancelRequest: "Anfrage abbrechen" };
    expect(state.indicator[0]).toEqual(german);
    await waitFor(() => expect(core.listenerCount(INDICATOR_TEXTS_WANTED_EVENT)).toBe(1));

    act(() => core.emit(LANGUAGE_CHANGED_EVENT, "en"));
    await waitFor(() => expect(state.indicator).toHaveLength(2));
    expect(state.indicator[1]).toEqual(ENGLISH_INDICATOR_TEXTS);
    act(() => core.emit(INDICATOR_TEXTS_WANTED_EVENT, null));
    await waitFor(() => expect(state.indicator).toHaveLength(3));
    expect(state.indicator[2]).toEqual(ENGLISH_INDICATOR_TEXTS);
  });
});

describe("the indicator's texts", () => {
  it("are the locale documents' English until told", () => {
    // The page's own texts; the core says its notice itself.
    const pageTexts = Object.fromEntries(INDICATOR_TEXT_KEYS.map((key) => [key, english.minimalIndicator[key]]));
    expect({ language: "en", ...pageTexts }).toEqual(ENGLISH_INDICATOR_TEXTS);
  });

  it.each([
    [{ ...ENGLISH_INDICATOR_TEXTS, language: "de" }, true],
    [{ ...ENGLISH_INDICATOR_TEXTS, cancel: "" }, false],
    [{ ...ENGLISH_INDICATOR_TEXTS, error: 7 }, false],
    [{ ...ENGLISH_INDICATOR_TEXTS, processing: "x".repeat(201) }, false],
    [{ language: "de" }, false],
    ["de", false],
    [null, false],
  ])("take %j: %s", (payload, taken) => {
    expect(readIndicatorTexts(payload) !== null).toBe(taken);
  });
});
