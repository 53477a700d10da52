import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_LANGUAGE, SUPPORTED_LANGUAGES, detectBrowserLanguage } from "./languages.ts";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("languages", () => {
  it("lists English, then German, each under its own name", () => {
    expect(Object.entries(SUPPORTED_LANGUAGES)).toEqual([
      ["en", "English"],
      ["de", "Deutsch"],
    ]);
    expect(DEFAULT_LANGUAGE).toBe("en");
  });

  it.each([
    ["de-DE", "de"],
    ["de-CH", "de"],
    ["DE-at", "de"],
    ["de", "de"],
    ["en-US", "en"],
    ["pt-BR", "en"],
    ["fr", "en"],
    ["", "en"],
    [undefined, "en"],
    ["deutsch", "en"],
    ["de_DE", "en"],
    ["ende", "en"],
  ])("browser language %j gives %s", (tag, code) => {
    vi.spyOn(navigator, "language", "get").mockReturnValue(tag as string);
    expect(detectBrowserLanguage()).toBe(code);
  });
});
