import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import wordCases from "../../../tests/fixtures/words/word-counts.json";
import { core } from "../testing/fake-core.ts";

declare const process: { env: Record<string, string | undefined> }; // Node's, in the test run

// A zone with DST: 31 March 2024 has 23 hours there, 27 October 2024 has 25.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = zone;
});

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { countWords, figuresFreshUntil, fillMissingDays, getPeriodRange, getUsageStatistics, parseLocalDate } = await import("./statistics.ts");
const { toRunPage } = await import("../db/prompt-runs-repository.ts");

const at = (year: number, month: number, day: number, hour = 0, minute = 0, second = 0, ms = 0) =>
  new Date(year, month - 1, day, hour, minute, second, ms).getTime();

describe("getPeriodRange", () => {
  it.each([
    ["today just after midnight", "today", at(2024, 5, 10, 0, 0, 0, 1), at(2024, 5, 10)],
    ["today just before midnight", "today", at(2024, 5, 10, 23, 59, 59, 999), at(2024, 5, 10)],
    ["today on the 23-hour DST day", "today", at(2024, 3, 31, 12), at(2024, 3, 31)],
    ["today on the 25-hour DST day", "today", at(2024, 10, 27, 23, 30), at(2024, 10, 27)],
    ["week: 7 × 24 hours, across the DST change", "week", at(2024, 4, 3, 12), at(2024, 4, 3, 12) - 604_800_000],
    ["month: 30 × 24 hours", "month", at(2024, 5, 10, 8), at(2024, 5, 10, 8) - 2_592_000_000],
    ["all", "all", at(2024, 5, 10, 8), 0],
    ["an unknown period counts as all", "year", at(2024, 5, 10, 8), 0],
  ])("%s", (_name, period, now, start) => {
    expect(getPeriodRange(period, now)).toEqual({ startDate: start, endDate: now });
  });

  it("puts the week's start an hour off the wall clock when DST began inside it", () => {
    expect(new Date(getPeriodRange("week", at(2024, 4, 3, 12)).startDate).getHours()).toBe(11);
  });
});

// The same table is read by the test of the SQL function count_words.
describe("countWords", () => {
  it.each(wordCases.cases)("$why", ({ text, words }) => {
    expect(countWords(text)).toBe(words);
  });
});

describe("fillMissingDays", () => {
  const now = at(2024, 4, 2, 15);
  it.each([
    ["one day when the series starts today", at(2024, 4, 2, 0, 0, 0, 1), [], ["2024-04-02"]],
    ["eight days for a week", now - 604_800_000, [], ["2024-03-26", "2024-03-27", "2024-03-28", "2024-03-29", "2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02"]],
    ["four days from three days back, counts kept", at(2024, 3, 30, 23, 59), [{ date: "2024-03-31", count: 4 }], ["2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02"]],
    ["the 25-hour day is stepped once", at(2024, 10, 26, 12), [], ["2024-10-26", "2024-10-27", "2024-10-28"], at(2024, 10, 28, 0, 30)],
    ["across a year's end", at(2023, 12, 31, 23), [], ["2023-12-31", "2024-01-01"], at(2024, 1, 1, 0, 1)],
  ])("%s", (_name, first, counts, dates, today = now) => {
    const series = fillMissingDays(counts, first, today);
    expect(series.map((entry) => entry.date)).toEqual(dates);
    for (const entry of series) expect(entry.count).toBe(counts.find((count) => count.date === entry.date)?.count ?? 0);
  });

  it("gives 31 days for a month, whatever DST does in between", () => {
    for (const today of [at(2024, 4, 15, 12), at(2024, 11, 10, 0, 30)])
      expect(fillMissingDays([], getPeriodRange("month", today).startDate, today)).toHaveLength(31);
  });

  it("reads the series' dates as local calendar days", () => {
    expect(parseLocalDate("2024-03-31")?.getTime()).toBe(at(2024, 3, 31));
    expect(parseLocalDate("0099-01-02")?.getFullYear()).toBe(99);
    expect(parseLocalDate("31.03.2024")).toBeNull();
  });
});

describe("figuresFreshUntil", () => {
  const now = at(2024, 3, 30, 15);
  const midnight = at(2024, 3, 31);
  const none = { oldest: null, next: null };
  it.each([
    ["all: the next local midnight", "all", none, midnight],
    ["today: the next midnight, whatever the oldest run", "today", { oldest: at(2024, 3, 30, 1), next: null }, midnight],
    ["week: when its oldest run leaves it", "week", { oldest: now - 604_800_000 + 5000, next: null }, now + 5001],
    ["week: midnight, when the oldest run stays longer", "week", { oldest: now - 3_600_000, next: null }, midnight],
    ["month: when its oldest run leaves it", "month", { oldest: now - 2_592_000_000 + 60_000, next: null }, now + 60_001],
    ["all: when a run stored with a later time comes within it", "all", { oldest: 0, next: now + 90_000 }, now + 90_000],
  ] as const)("%s", (_name, period, edges, until) => {
    expect(figuresFreshUntil(period, getPeriodRange(period, now), edges, now)).toBe(until);
  });

  it("steps to the next midnight on the calendar, not 24 hours on", () => {
    // 31 March 2024 has 23 hours in Berlin.
    const early = at(2024, 3, 31, 0, 30);
    expect(figuresFreshUntil("all", getPeriodRange("all", early), none, early)).toBe(at(2024, 4, 1));
  });
});

describe("toRunPage", () => {
  const row = (index: number) => ({ id: `r${index}`, created_at: 1000 - index, prompt_id: null, ttft_ms: null });
  it.each([
    ["a full last page", 30, 30, false, null],
    ["one row more than the page", 31, 30, true, { createdAt: 971, id: "r29" }],
    ["an empty table", 0, 0, false, null],
  ])("%s", (_name, rows, shown, hasMore, cursor) => {
    const page = toRunPage(Array.from({ length: rows }, (_, index) => row(index)), 30, 99);
    expect(page).toMatchObject({ hasMore, nextCursor: cursor, totalCount: 99 });
    expect(page.runs).toHaveLength(shown);
  });
});

describe("getUsageStatistics", () => {
  beforeEach(() => core.reset());

  // Answers each statistics query with the given rows.
  const answer = (byQuery: Record<string, unknown[]>) => {
    core.script = (cmd, args) => {
      if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
      const query = String(args.query);
      const key = Object.keys(byQuery).find((start) => query.startsWith(start));
      if (!key) throw `unexpected query ${query}`;
      return byQuery[key];
    };
  };

  it("gives the model shares of all runs and the words of their texts", async () => {
    answer({
      "SELECT COUNT(*) as total_runs": [{ total_runs: 4, total_tokens_input: 10, total_tokens_output: 20, total_tokens: 35, total_duration_ms: 400, avg_duration_ms: 100.5 }],
      "SELECT prompt_name": [{ prompt_name: "Polish", run_count: 4 }],
      "SELECT model, provider": [
        { model: "a", provider: "openai", run_count: 3 },
        { model: "b", provider: "openrouter", run_count: 1 },
      ],
      "SELECT COALESCE(SUM(COALESCE(input_words": [{ input_words: 3, output_words: 1 }],
      "SELECT date(": [{ date: "2024-04-01", run_count: 4 }],
    });
    const now = at(2024, 4, 2, 9);
    const statistics = await getUsageStatistics("all", now);
    expect(statistics).toEqual({
      period: "all",
      totalRuns: 4,
      tokens: { input: 10, output: 20, total: 35 },
      words: { input: 3, output: 1, total: 4 },
      averageResponseTimeMs: 100.5,
      topPrompts: [{ name: "Polish", count: 4 }],
      modelBreakdown: [
        { model: "a", provider: "openai", count: 3, percentage: 75 },
        { model: "b", provider: "openrouter", count: 1, percentage: 25 },
      ],
      dailyRuns: [
        { date: "2024-04-01", count: 4 },
        { date: "2024-04-02", count: 0 },
      ],
    });
    // All five reads use one range.
    const ranges = core.calls.map((call) => (call.args?.values as unknown[] | undefined)?.slice(0, 2)).filter(Boolean);
    expect(ranges).toEqual(Array(5).fill([0, now]));
  });

  it("gives zeros and today alone for an empty or unreadable database", async () => {
    core.script = (cmd) => {
      if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
      throw "error returned from database: (code: 11) database disk image is malformed";
    };
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const statistics = await getUsageStatistics("all", at(2024, 4, 2, 9));
    expect(statistics).toMatchObject({ totalRuns: 0, words: { total: 0 }, averageResponseTimeMs: 0, topPrompts: [], modelBreakdown: [] });
    expect(statistics.dailyRuns).toEqual([{ date: "2024-04-02", count: 0 }]);
  });
});
