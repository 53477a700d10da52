// Lookups through the page's translator, with the bundled documents.
import { afterEach, describe, expect, it } from "vitest";
import i18n, { applyPageLanguage } from "./i18n.ts";

afterEach(async () => {
  await i18n.changeLanguage("en");
});

const summarize = "Summarize the following text in 2-3 concise bullet points:\n\n{{input}}";

describe("page translator", () => {
  it("starts in English with both documents under one namespace", () => {
    expect(i18n.language).toBe("en");
    expect(i18n.options.fallbackLng).toEqual(["en"]);
    expect(i18n.options.supportedLngs).toEqual(["en", "de", "cimode"]);
    expect(i18n.hasResourceBundle("de", "translation")).toBe(true);
  });

  it.each([
    ["en", "history.totalRuns", { count: 1 }, "1 run total"],
    ["en", "history.totalRuns", { count: 0 }, "0 runs total"],
    ["en", "history.totalRuns", { count: 7 }, "7 runs total"],
    ["en", "history.totalRuns", {}, "{{count}} run(s) total"],
    ["de", "history.totalRuns", { count: 1 }, "1 Ausführung"],
    ["de", "usageHighlights.tokensUsed", { count: 2 }, "Tokens verbraucht"],
    ["en", "tray.updateTo", { version: "2.1.0" }, "\u{1F381} Update to v2.1.0"],
    ["de", "tray.updateTo", { version: "2.1.0" }, "\u{1F381} Auf v2.1.0 aktualisieren"],
    ["en", "tray.updateTo", {}, "\u{1F381} Update to v{{version}}"],
    ["de", "settings.shortcuts.primaryLabel", {}, "Prompt-Fenster öffnen"],
    ["en", "settings.shortcuts.primaryLabel", {}, "Open prompt window"],
    ["en", "promptLibrary.prompts.summarize.prompt", {}, summarize],
    ["en", "promptLibrary.prompts.summarize.prompt", { input: undefined }, summarize],
    ["en", "promptTemplateInput.insertVariable", { input: "input" }, "Insert input variable at cursor"],
    ["en", "promptTemplateInput.insertVariable", {}, "Insert {{input}} variable at cursor"],
    ["en", "prompts.deleted", { name: "<b>Tom & Jerry</b>" }, "Deleted prompt: <b>Tom & Jerry</b>"],
    ["en", "prompts.deleted", { name: "{{name}} {{count}}" }, "Deleted prompt: {{name}} {{count}}"],
    ["de", "no.such.key", {}, "no.such.key"],
    ["en", "odd:key", {}, "odd:key"],
  ])("%s %s %j gives %j", async (language, key, values, text) => {
    await i18n.changeLanguage(language);
    expect(i18n.t(key, values)).toBe(text);
  });

  it("shows English for a language it has no document for", async () => {
    await applyPageLanguage("fr");
    expect(i18n.t("tray.quit")).toBe("Quit");
    await applyPageLanguage("de");
    expect(i18n.t("tray.quit")).toBe("Beenden");
  });
});

describe("the document's language", () => {
  it.each([
    ["de", "de"],
    ["en", "en"],
    ["fr", "en"],
  ])("after switching to %s is %s", async (language, lang) => {
    await i18n.changeLanguage(language === "en" ? "de" : "en");
    await applyPageLanguage(language);
    expect(document.documentElement.lang).toBe(lang);
  });
});
