// The run history's rows: written once per successful run, read by the history,
// the statistics and the checklist, deleted singly or all at once. Reads never
// fail: each logs its failure and gives an empty answer.
import { getDatabase } from "./database.ts";
import type { Database } from "../sql.ts";
import { RUN_SQL } from "./prompt-runs-sql.ts";

export interface TokenCounts {
  total: number;
  input: number;
  output: number;
}

export interface PromptRun {
  id: string;
  promptId: string | null; // null for a run without a saved prompt
  promptName: string;
  promptText: string;
  inputText: string;
  resultText: string;
  provider: string;
  model: string;
  tokens: TokenCounts;
  durationMs: number;
  ttftMs: number | null;
  createdAt: number;
}

export type RunInput = Omit<PromptRun, "id" | "createdAt" | "ttftMs"> & { ttftMs?: number | null };

// Where the next page starts: strictly after this run in (createdAt, id) order,
// so runs that share a millisecond are neither skipped nor repeated.
export interface RunCursor {
  createdAt: number;
  id: string;
}

export interface RunPage {
  runs: PromptRun[];
  nextCursor: RunCursor | null;
  hasMore: boolean;
  totalCount: number;
}

// Both bounds inclusive, in ms since 1970 UTC; no start means 0, no end means now.
export interface DateRange {
  startDate?: number;
  endDate?: number;
}

export interface AggregateStats {
  totalRuns: number;
  totalTokensInput: number;
  totalTokensOutput: number;
  totalTokens: number;
  totalDurationMs: number;
  averageDurationMs: number;
}

// The name stored with a run that had no saved prompt; shown in the page's language.
export const QUICK_PROMPT_NAME = "Quick Prompt";

export interface TopPrompt {
  name: string;
  count: number;
}

export interface ModelUsage {
  model: string;
  provider: string;
  count: number;
}

export interface DailyRunCount {
  date: string; // local calendar date, YYYY-MM-DD
  count: number;
}

export interface WordCounts {
  input: number;
  output: number;
}

// When the figures of a range can change without a new run: the oldest run in
// it (it leaves a range that moves with the clock) and the first run after it
// (a run stored with a later time enters once the clock reaches it).
export interface RangeEdges {
  oldest: number | null;
  next: number | null;
}

type Row = Record<string, unknown>;

const noStats: Readonly<AggregateStats> = Object.freeze({
  totalRuns: 0,
  totalTokensInput: 0,
  totalTokensOutput: 0,
  totalTokens: 0,
  totalDurationMs: 0,
  averageDurationMs: 0,
});

export const DEFAULT_PAGE_SIZE = 20;

export function rowToPromptRun(row: Row): PromptRun {
  return {
    id: row.id as string,
    promptId: (row.prompt_id ?? null) as string | null,
    promptName: row.prompt_name as string,
    promptText: row.prompt_text as string,
    inputText: row.input_text as string,
    resultText: row.result_text as string,
    provider: row.provider as string,
    model: row.model as string,
    tokens: { total: row.tokens_total as number, input: row.tokens_input as number, output: row.tokens_output as number },
    durationMs: row.duration_ms as number,
    ttftMs: (row.ttft_ms ?? null) as number | null,
    createdAt: row.created_at as number,
  };
}

// One row more than the page is read to learn whether another page follows.
export function toRunPage(rows: Row[], pageSize: number, totalCount: number): RunPage {
  const hasMore = rows.length > pageSize;
  const runs = rows.slice(0, pageSize).map(rowToPromptRun);
  const last = runs[runs.length - 1];
  return { runs, hasMore, nextCursor: hasMore && last ? { createdAt: last.createdAt, id: last.id } : null, totalCount };
}

const count = (value: unknown): number => (typeof value === "number" ? value : 0);
const numberOrNull = (value: unknown): number | null => (typeof value === "number" ? value : null);

function bounds(range: DateRange | undefined): [number, number] {
  return [range?.startDate ?? 0, range?.endDate ?? Date.now()];
}

// A statement held to an index, or, when the index is missing (the start could
// not make it), the same statement left to the planner: slower, the same rows.
function selectIndexed(database: Database, query: string, values: unknown[]): Promise<Row[]> {
  return database.select<Row>(query, values).catch(() => database.select<Row>(query.replace(/ INDEXED BY \w+/, ""), values));
}

// Runs a read; on any failure logs the text with the error and gives the fallback.
async function reading<T>(failure: string, fallback: () => T, read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    console.error(failure, error);
    return fallback();
  }
}

// Every failure reaches the caller: a run that was not recorded is not hidden.
async function createRun(input: RunInput): Promise<PromptRun> {
  const database = await getDatabase();
  const id = crypto.randomUUID();
  const now = Date.now();
  const ttftMs = input.ttftMs ?? null;
  await database.execute(
    "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, " +
      "tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at) " +
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
    [
      id,
      input.promptId,
      input.promptName,
      input.promptText,
      input.inputText,
      input.resultText,
      input.provider,
      input.model,
      input.tokens.total,
      input.tokens.input,
      input.tokens.output,
      input.durationMs,
      ttftMs,
      now,
    ],
  );
  return { ...input, id, createdAt: now, ttftMs };
}

function getAllRuns(): Promise<PromptRun[]> {
  return reading("Failed to get prompt runs:", () => [], async () => {
    const database = await getDatabase();
    const rows = await database.select<Row>("SELECT * FROM prompt_runs ORDER BY created_at DESC, id DESC");
    return rows.map(rowToPromptRun);
  });
}

// Newest first. The page and the count are read side by side, so a run
// recorded in between may show in one and not the other. A caller that already
// holds the count of this reading (the pages after the first) passes it on
// instead of counting the table again.
function getPaginatedRuns(cursor: RunCursor | null, pageSize: number = DEFAULT_PAGE_SIZE, knownTotal?: number): Promise<RunPage> {
  return reading(
    "Failed to get paginated prompt runs:",
    () => ({ runs: [], nextCursor: null, hasMore: false, totalCount: 0 }),
    async () => {
      const database = await getDatabase();
      const page = cursor
        ? database.select<Row>(RUN_SQL.nextPage, [cursor.createdAt, cursor.id, pageSize + 1])
        : database.select<Row>(RUN_SQL.firstPage, [pageSize + 1]);
      const total =
        knownTotal === undefined ? database.select<Row>(RUN_SQL.count).then(([counted]) => count(counted?.count)) : knownTotal;
      const [rows, totalCount] = await Promise.all([page, total]);
      return toRunPage(rows, pageSize, totalCount);
    },
  );
}

function getRunById(id: string): Promise<PromptRun | null> {
  return reading("Failed to get prompt run by id:", () => null, async () => {
    const database = await getDatabase();
    const [row] = await database.select<Row>("SELECT * FROM prompt_runs WHERE id = $1", [id]);
    return row ? rowToPromptRun(row) : null;
  });
}

// False, after logging, when the statement fails.
function deleteRun(id: string): Promise<boolean> {
  return reading("Failed to delete prompt run:", () => false, async () => {
    const database = await getDatabase();
    await database.execute("DELETE FROM prompt_runs WHERE id = $1", [id]);
    return true;
  });
}

function clearAllRuns(): Promise<boolean> {
  return reading("Failed to clear all prompt runs:", () => false, async () => {
    const database = await getDatabase();
    await database.execute("DELETE FROM prompt_runs");
    return true;
  });
}

// Without a range: everything from 0 to now. An unreadable table gives zeros.
function getAggregateStats(range?: DateRange): Promise<AggregateStats> {
  return reading("Failed to get aggregate stats:", () => ({ ...noStats }), async () => {
    const database = await getDatabase();
    const [row] = await selectIndexed(database, RUN_SQL.aggregate, bounds(range));
    return {
      totalRuns: count(row?.total_runs),
      totalTokensInput: count(row?.total_tokens_input),
      totalTokensOutput: count(row?.total_tokens_output),
      totalTokens: count(row?.total_tokens),
      totalDurationMs: count(row?.total_duration_ms),
      averageDurationMs: count(row?.avg_duration_ms),
    };
  });
}

function getRunsByPeriod(range: DateRange): Promise<PromptRun[]> {
  return reading("Failed to get runs by period:", () => [], async () => {
    const database = await getDatabase();
    const rows = await database.select<Row>(
      "SELECT * FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2 ORDER BY created_at DESC",
      bounds(range),
    );
    return rows.map(rowToPromptRun);
  });
}

// The words of the range's inputs and results, counted beside the data. When
// the table of counts is missing (the start could not make it), every text of
// the range is counted instead: slower, the same figures.
function getWordCounts(range?: DateRange): Promise<WordCounts> {
  return reading("Failed to get runs by period:", () => ({ input: 0, output: 0 }), async () => {
    const database = await getDatabase();
    const values = bounds(range);
    const [row] = await database
      .select<Row>(RUN_SQL.wordCounts, values)
      .catch(() => database.select<Row>(RUN_SQL.wordCountsFromTexts, values));
    return { input: count(row?.input_words), output: count(row?.output_words) };
  });
}

// The runs of the range, but no more than atMost of them.
function countRuns(range?: DateRange, atMost = Number.MAX_SAFE_INTEGER): Promise<number> {
  return reading("Failed to get aggregate stats:", () => 0, async () => {
    const database = await getDatabase();
    const [row] = await database.select<Row>(RUN_SQL.runCount, [...bounds(range), atMost]);
    return count(row?.count);
  });
}

function getRangeEdges(range?: DateRange): Promise<RangeEdges> {
  return reading("Failed to get the period's edges:", () => ({ oldest: null, next: null }), async () => {
    const database = await getDatabase();
    const [row] = await database.select<Row>(RUN_SQL.rangeEdges, bounds(range));
    return { oldest: numberOrNull(row?.oldest), next: numberOrNull(row?.next) };
  });
}

// A number that every change of the runs raises, by any window or program;
// null when it cannot be read, and then nothing can be taken as unchanged.
function getRunsVersion(): Promise<number | null> {
  return reading("Failed to get the runs version:", () => null, async () => {
    const database = await getDatabase();
    const [row] = await database.select<Row>(RUN_SQL.version);
    return numberOrNull(row?.version);
  });
}

// Runs are grouped by the name stored with them; runs without a saved prompt count as "Quick Prompt".
function getTopPrompts(range?: DateRange, limit = 10): Promise<TopPrompt[]> {
  return reading("Failed to get top prompts:", () => [], async () => {
    const database = await getDatabase();
    const rows = await selectIndexed(database, RUN_SQL.topPrompts, [...bounds(range), limit]);
    return rows.map((row) => ({ name: row.prompt_name as string, count: count(row.run_count) }));
  });
}

// One entry per model and provider.
function getModelBreakdown(range?: DateRange): Promise<ModelUsage[]> {
  return reading("Failed to get model breakdown:", () => [], async () => {
    const database = await getDatabase();
    const rows = await selectIndexed(database, RUN_SQL.modelBreakdown, bounds(range));
    return rows.map((row) => ({ model: row.model as string, provider: row.provider as string, count: count(row.run_count) }));
  });
}

// The local calendar days (in the system's time zone) that have runs, oldest first.
function getDailyRunCounts(range?: DateRange): Promise<DailyRunCount[]> {
  return reading("Failed to get daily run counts:", () => [], async () => {
    const database = await getDatabase();
    const rows = await database.select<Row>(RUN_SQL.dailyRunCounts, bounds(range));
    return rows.map((row) => ({ date: row.date as string, count: count(row.run_count) }));
  });
}

export const PromptRunsRepository = {
  createRun,
  getAllRuns,
  getPaginatedRuns,
  getRunById,
  deleteRun,
  clearAllRuns,
  getAggregateStats,
  getRunsByPeriod,
  getWordCounts,
  countRuns,
  getRangeEdges,
  getRunsVersion,
  getTopPrompts,
  getModelBreakdown,
  getDailyRunCounts,
};
