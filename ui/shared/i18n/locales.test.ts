// The two locale documents, shared by the pages and the core's tray: their
// shape, their format rules, and that every key the pages ask for exists.
import { describe, expect, it } from "vitest";
import deText from "../../../locales/de.json?raw";
import enText from "../../../locales/en.json?raw";

type Document = Record<string, unknown>;

// Every leaf in document order, as [dotted key, value].
function leaves(node: unknown, prefix = ""): [string, unknown][] {
  if (typeof node !== "object" || node === null || Array.isArray(node)) return [[prefix, node]];
  return Object.entries(node).flatMap(([name, child]) => leaves(child, prefix ? `${prefix}.${name}` : name));
}

const en = JSON.parse(enText) as Document;
const de = JSON.parse(deText) as Document;
const english = leaves(en);
const german = leaves(de);
const englishText = new Map(english as [string, string][]);
const germanText = new Map(german as [string, string][]);

const namespaces: [string, number, number][] = [
  ["common", 13, 13],
  ["validation", 3, 3],
  ["accessibility", 12, 12],
  ["tray", 6, 6],
  ["commandLine", 8, 8],
  ["sidebar", 5, 5],
  ["update", 14, 14],
  ["prompts", 14, 14],
  ["history", 25, 25],
  ["statistics", 22, 22],
  ["settings", 180, 180],
  ["promptWindow", 5, 5],
  ["promptInput", 10, 10],
  ["followUp", 3, 3],
  ["promptResult", 47, 47],
  ["promptForm", 61, 61],
  ["browseLibrary", 15, 15],
  ["onboarding", 35, 35],
  ["checklist", 28, 28],
  ["migration", 14, 14],
  ["apiKeyBanner", 1, 1],
  ["apiKeyGuide", 22, 22],
  ["markdown", 2, 2],
  ["diff", 11, 11],
  ["minimalIndicator", 5, 5],
  ["usageHighlights", 9, 9],
  ["shortcutInput", 3, 3],
  ["updateIndicator", 2, 2],
  ["promptSelector", 6, 6],
  ["modelSelector", 5, 5],
  ["appVersion", 1, 1],
  ["promptTemplateInput", 1, 1],
  ["promptLibrary", 186, 186],
];

const isLibraryPrompt = (key: string) => /^promptLibrary\.prompts\.[a-z0-9-]+\.prompt$/.test(key);
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\{(.*?)\}\}/g)].map((m) => m[1]))].sort();

describe("locale documents", () => {
  it("hold the namespaces in order with their sizes", () => {
    expect(Object.keys(en)).toEqual(namespaces.map(([name]) => name));
    expect(Object.keys(de)).toEqual(namespaces.map(([name]) => name));
    for (const [name, englishCount, germanCount] of namespaces) {
      expect([name, leaves(en[name]).length, leaves(de[name]).length]).toEqual([name, englishCount, germanCount]);
    }
    expect([english.length, german.length]).toEqual([774, 774]);
  });

  it("have the same keys in the same order", () => {
    expect(german.map(([key]) => key)).toEqual(english.map(([key]) => key));
  });

  it.each([
    ["en", english],
    ["de", german],
  ])("%s: every leaf is a trimmed, non-empty text with no line feed outside the library prompts", (_language, entries) => {
    for (const [key, value] of entries) {
      expect(typeof value, key).toBe("string");
      const text = value as string;
      expect(text.length, key).toBeGreaterThan(0);
      expect(text.trim(), key).toBe(text);
      if (!isLibraryPrompt(key)) expect(/[\r\n]/.test(text), key).toBe(false);
      // Beyond ASCII only the German letters, the ellipsis, the em dash and the gift emoji.
      expect(text.replace(/[\x20-\x7e\n]|[äöüÄÖÜß\u2026\u2014]|\u{1F381}/gu, ""), key).toBe("");
    }
  });

  it("use the same placeholders in both languages, from the known names", () => {
    const known = "input count version provider total n channel date current name output filename status model fallback step completed program trigger command".split(" ");
    for (const [key, text] of germanText) {
      expect(placeholders(text), key).toEqual(placeholders(englishText.get(key)!));
      for (const name of placeholders(text)) expect(known, key).toContain(name);
    }
  });

  it("complete every plural family, with the bare key where the family has one", () => {
    for (const entries of [english, german]) {
      const keys = new Set(entries.map(([key]) => key));
      const families = [...keys].filter((key) => key.endsWith("_one") || key.endsWith("_other")).map((key) => key.replace(/_(one|other)$/, ""));
      const bases = [...new Set(families)];
      for (const base of bases) expect([keys.has(`${base}_one`), keys.has(`${base}_other`)], base).toEqual([true, true]);
      expect(bases.filter((base) => keys.has(base)).sort()).toEqual(
        ["browseLibrary.addedCount", "browseLibrary.selectedCount", "history.clearAllConfirm.description", "history.totalRuns", "onboarding.library.selected", "statistics.runs"].sort(),
      );
      expect(bases.filter((base) => !keys.has(base)).sort()).toEqual(
        ["usageHighlights.prompts", "usageHighlights.promptsRun", "usageHighlights.tokensUsed", "usageHighlights.wordsProcessed"].sort(),
      );
    }
  });

  it.each([
    ["en", english],
    ["de", german],
  ])("%s: the 60 library prompts end with a blank line and {{input}}, held once", (_language, entries) => {
    const prompts = entries.filter(([key]) => isLibraryPrompt(key)) as [string, string][];
    expect(prompts).toHaveLength(60);
    for (const [key, text] of prompts) {
      expect(text.endsWith(":\n\n{{input}}"), key).toBe(true);
      expect(text.split("{{input}}"), key).toHaveLength(2);
    }
    const names = entries.filter(([key]) => /^promptLibrary\.prompts\.[^.]+\.name$/.test(key)).map(([, name]) => name);
    expect(new Set(names).size).toBe(60);
  });

  it("keep library names apart across the languages and the tray's gift in front", () => {
    const names = (texts: Map<string, string>) => [...texts].filter(([key]) => key.endsWith(".name")).map(([, name]) => name);
    const germanNames = new Set(names(germanText));
    expect(names(englishText).filter((name) => germanNames.has(name))).toEqual([]);
    expect(englishText.get("tray.updateTo")).toBe("\u{1F381} Update to v{{version}}");
    expect(germanText.get("tray.updateTo")).toBe("\u{1F381} Auf v{{version}} aktualisieren");
  });
});

// The pages' sources as they are when the tests run, tests left out.
const sources = import.meta.glob<string>(
  ["../../{main,prompt,minimal-indicator,shared}/**/*.{ts,tsx}", "!**/*.test.{ts,tsx}"],
  { query: "?raw", import: "default", eager: true },
);

describe("the pages' translation keys", () => {
  it("all exist in English", () => {
    expect(Object.keys(sources)).toContain("./i18n.ts");
    const missing: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      // t("key"), t('key'), t(`key`) without substitutions, and <Trans i18nKey="key">.
      for (const match of text.matchAll(/\bt\(\s*(["'`])([^"'`$\\]+)\1|\bi18nKey=\{?\s*(["'])([^"']+)\3/g)) {
        const key = match[2] ?? match[4]!;
        if (!englishText.has(key) && !englishText.has(`${key}_one`)) missing.push(`${file}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
