import { describe, expect, it } from "vitest";
import i18n from "../../shared/i18n/i18n.ts";
import { formatDuration, formatTimeAgo, runExcerpt, runName } from "./format.ts";

const t = i18n.t.bind(i18n);
const now = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (seconds: number) => now - seconds * 1000;

describe("history formatters", () => {
  it.each([
    [0, "0ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [1250, "1.3s"],
    [1500, "1.5s"],
    [12345, "12.3s"],
  ])("duration %i reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [-60, "Just now"],
    [59, "Just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [23 * 3600 + 59 * 60, "23h ago"],
  ])("%i seconds ago reads %s", (seconds, text) => {
    expect(formatTimeAgo(ago(seconds), t, now)).toBe(text);
  });

  it("writes a day or more as a date with the hour and minute", () => {
    const text = formatTimeAgo(ago(24 * 3600), t, now);
    expect(text).not.toMatch(/ago|Just now/);
    expect(text).toBe(new Date(ago(24 * 3600)).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }));
  });

  it.each([
    [{ inputText: "line one\nline two", promptText: "T" }, "line one line two"],
    [{ inputText: "", promptText: "Fix:\n\n{{input}}" }, "Fix:  {{input}}"],
    [{ inputText: "", promptText: "" }, "No input"],
    [{ inputText: "x".repeat(81), promptText: "" }, `${"x".repeat(80)}...`],
    [{ inputText: `${"x".repeat(79)}\u{1F600}\n`, promptText: "" }, `${"x".repeat(79)}\u{1F600}...`],
  ])("a row's excerpt of %j", (run, text) => {
    expect(runExcerpt(run, t)).toBe(text);
  });

  it.each([
    ["en", "Quick Prompt", "Quick Prompt"],
    ["de", "Quick Prompt", "Schnell-Prompt"],
    ["de", "Fix Grammar", "Fix Grammar"],
  ])("in %s a run named %j shows as %j", async (language, name, shown) => {
    await i18n.changeLanguage(language);
    expect(runName(name, t)).toBe(shown);
    await i18n.changeLanguage("en");
  });

  it("shows a run without input or template as having none, in German too", async () => {
    await i18n.changeLanguage("de");
    expect(runExcerpt({ inputText: "", promptText: "" }, t)).toBe("Keine Eingabe");
    await i18n.changeLanguage("en");
  });
});
