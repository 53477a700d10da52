// Usage statistics of a period, from the runs data service: the period's
// bounds, the daily series without gaps, and how long the figures hold. Every
// figure, the words included, is counted by the database; no run is read.
import {
  PromptRunsRepository,
  type DailyRunCount,
  type DateRange,
  type ModelUsage,
  type RangeEdges,
  type TopPrompt,
} from "../db/prompt-runs-repository.ts";

export const STATISTICS_PERIODS = ["today", "week", "month", "all"] as const;
export type StatisticsPeriod = (typeof STATISTICS_PERIODS)[number];

export interface UsageStatistics {
  period: StatisticsPeriod;
  totalRuns: number;
  tokens: { input: number; output: number; total: number };
  words: { input: number; output: number; total: number };
  averageResponseTimeMs: number;
  topPrompts: TopPrompt[];
  modelBreakdown: (ModelUsage & { percentage: number })[];
  dailyRuns: DailyRunCount[];
}

const dayMs = 24 * 60 * 60 * 1000;

function localMidnight(ms: number): Date {
  const day = new Date(ms);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate());
}

// "today" starts at local midnight; "week" and "month" are 7 and 30 times 24
// hours back; anything else is all time.
export function getPeriodRange(period: string, now: number = Date.now()): Required<DateRange> {
  switch (period) {
    case "today":
      return { startDate: localMidnight(now).getTime(), endDate: now };
    case "week":
      return { startDate: now - 7 * dayMs, endDate: now };
    case "month":
      return { startDate: now - 30 * dayMs, endDate: now };
    default:
      return { startDate: 0, endDate: now };
  }
}

// Tab, line feed, vertical tab, form feed, carriage return, U+FEFF, the line
// and paragraph separators and every space separator (Zs): what \s matches.
const whiteSpace = /\s/;

// The non-empty pieces between maximal runs of white space.
export function countWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (let index = 0; index < text.length; index++) {
    const code = text.charCodeAt(index);
    // Everything above U+0020 up to U+007E is visible; only the rest needs the class.
    const space = code <= 0x20 || code >= 0x7f ? whiteSpace.test(text[index]!) : false;
    if (space) inWord = false;
    else if (!inWord) {
      inWord = true;
      words++;
    }
  }
  return words;
}

const pad = (value: number, width: number) => String(value).padStart(width, "0");

export function formatLocalDate(day: Date): string {
  return `${pad(day.getFullYear(), 4)}-${pad(day.getMonth() + 1, 2)}-${pad(day.getDate(), 2)}`;
}

// "YYYY-MM-DD" as that local calendar day's midnight; null for any other text.
export function parseLocalDate(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return null;
  const day = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  day.setFullYear(Number(match[1])); // years below 100 are not taken as 19xx
  return day;
}

// One entry per local calendar day from the day holding `first` through the day
// holding `now`, stepped on the calendar (a DST day has 23 or 25 hours).
export function fillMissingDays(counts: DailyRunCount[], first: number, now: number = Date.now()): DailyRunCount[] {
  const byDate = new Map(counts.map((entry) => [entry.date, entry.count]));
  const last = formatLocalDate(localMidnight(now));
  const series: DailyRunCount[] = [];
  const day = localMidnight(Math.min(first, now));
  for (;;) {
    const date = formatLocalDate(day);
    series.push({ date, count: byDate.get(date) ?? 0 });
    if (date >= last) return series;
    day.setDate(day.getDate() + 1);
  }
}

export async function getUsageStatistics(period: StatisticsPeriod, now: number = Date.now()): Promise<UsageStatistics> {
  const range = getPeriodRange(period, now);
  const [aggregate, topPrompts, breakdown, { input, output }, daily] = await Promise.all([
    PromptRunsRepository.getAggregateStats(range),
    PromptRunsRepository.getTopPrompts(range, 10),
    PromptRunsRepository.getModelBreakdown(range),
    PromptRunsRepository.getWordCounts(range),
    PromptRunsRepository.getDailyRunCounts(range),
  ]);
  const firstEntry = daily[0] ? parseLocalDate(daily[0].date) : null;
  const first = period === "all" ? (firstEntry?.getTime() ?? now) : range.startDate;
  return {
    period,
    totalRuns: aggregate.totalRuns,
    tokens: { input: aggregate.totalTokensInput, output: aggregate.totalTokensOutput, total: aggregate.totalTokens },
    words: { input, output, total: input + output },
    averageResponseTimeMs: aggregate.averageDurationMs,
    topPrompts,
    modelBreakdown: breakdown.map((entry) => ({
      ...entry,
      percentage: aggregate.totalRuns > 0 ? (entry.count / aggregate.totalRuns) * 100 : 0,
    })),
    dailyRuns: fillMissingDays(daily, first, now),
  };
}

// Figures with what they were read at: the runs' version (null when it could
// not be read) and the first moment at which the clock alone changes them.
export interface StatisticsReading {
  statistics: UsageStatistics;
  version: number | null;
  freshUntil: number;
}

// The next local midnight (the series gains a day, "today" starts again), the
// moment the oldest run of a period that moves with the clock leaves it, or the
// moment a run stored with a later time enters it, whichever comes first.
export function figuresFreshUntil(period: StatisticsPeriod, range: Required<DateRange>, edges: RangeEdges, now: number): number {
  const midnight = localMidnight(now);
  midnight.setDate(midnight.getDate() + 1);
  let until = midnight.getTime();
  if (edges.next !== null) until = Math.min(until, edges.next);
  if ((period === "week" || period === "month") && edges.oldest !== null) until = Math.min(until, edges.oldest + (now - range.startDate) + 1);
  return until;
}

export async function readStatistics(period: StatisticsPeriod, now: number = Date.now()): Promise<StatisticsReading> {
  // The version first: figures read after it hold at least its changes, so a
  // run recorded in between shows as a newer version later, never as none.
  const version = await PromptRunsRepository.getRunsVersion();
  const range = getPeriodRange(period, now);
  const [statistics, edges] = await Promise.all([getUsageStatistics(period, now), PromptRunsRepository.getRangeEdges(range)]);
  return { statistics, version, freshUntil: figuresFreshUntil(period, range, edges, now) };
}
