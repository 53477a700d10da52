// The statistics page's formatters; dates and grouped numbers follow the
// system's regional format.
import { parseLocalDate } from "../../shared/hooks/statistics.ts";

// Below 1000 (tested unrounded) whole milliseconds, halves up; else seconds with one decimal.
export function formatResponseTime(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export const formatGrouped = (value: number): string => value.toLocaleString();

// A YYYY-MM-DD day as its own local calendar day, in the regional format.
export function formatDay(date: string, options: Intl.DateTimeFormatOptions): string {
  const day = parseLocalDate(date);
  return day ? day.toLocaleDateString(undefined, options) : date;
}

export const dayLabel = (date: string) => formatDay(date, { month: "short", day: "numeric" });
export const dayTooltip = (date: string) => formatDay(date, { weekday: "short", month: "short", day: "numeric" });
