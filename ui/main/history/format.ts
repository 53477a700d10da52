// The history's formatters. Dates and grouped numbers follow the system's
// regional format, whatever language the program shows.
import type { TFunction } from "i18next";
import { QUICK_PROMPT_NAME } from "../../shared/db/prompt-runs-repository.ts";
import { truncateText } from "../../shared/text.ts";

const hourMs = 3_600_000;
const minuteMs = 60_000;
const dayMs = 24 * hourMs;

// Below a second in whole milliseconds, else seconds with one decimal (halves up).
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
}

// Minutes or hours ago within a day (a time in the future is just now), else the date and time.
export function formatTimeAgo(time: number, t: TFunction, now: number = Date.now()): string {
  const elapsed = now - time;
  if (elapsed < dayMs) {
    const hours = Math.floor(elapsed / hourMs);
    if (hours < 1) {
      const minutes = Math.floor(elapsed / minuteMs);
      return minutes < 1 ? t("history.timeAgo.justNow") : t("history.timeAgo.minutes", { n: minutes });
    }
    return t("history.timeAgo.hours", { n: hours });
  }
  return new Date(time).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// What a row shows of a run: its input, else its template, else "No input", on one line.
export function runExcerpt(run: { inputText: string; promptText: string }, t: TFunction): string {
  const text = run.inputText !== "" ? run.inputText : run.promptText !== "" ? run.promptText : t("history.noInput");
  return truncateText(text, 80).replace(/\n/g, " ");
}

// The name a run is shown under: a run without a saved prompt under "Quick Prompt" in the page's language.
export function runName(name: string, t: TFunction): string {
  return name === QUICK_PROMPT_NAME ? t("promptWindow.quickPrompt") : name;
}

export const formatGrouped = (value: number): string => value.toLocaleString();
