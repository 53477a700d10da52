// The run history's rows: what the checklist counts and Clear All Data empties.
import { getDatabase } from "./database.ts";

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

const noStats: Readonly<AggregateStats> = Object.freeze({
  totalRuns: 0,
  totalTokensInput: 0,
  totalTokensOutput: 0,
  totalTokens: 0,
  totalDurationMs: 0,
  averageDurationMs: 0,
});

// Gives false, after logging, when the statement fails; never throws.
async function clearAllRuns(): Promise<boolean> {
  try {
    const database = await getDatabase();
    await database.execute("DELETE FROM prompt_runs");
    return true;
  } catch (error) {
    console.error("Failed to clear all prompt runs:", error);
    return false;
  }
}

const count = (value: unknown): number => (typeof value === "number" ? value : 0);

// Without a range: everything from 0 to now. An unreadable table gives zeros.
async function getAggregateStats(range?: DateRange): Promise<AggregateStats> {
  try {
    const database = await getDatabase();
    const [row] = await database.select<Record<string, unknown>>(
      "SELECT COUNT(*) as total_runs, COALESCE(SUM(tokens_input), 0) as total_tokens_input, " +
        "COALESCE(SUM(tokens_output), 0) as total_tokens_output, COALESCE(SUM(tokens_total), 0) as total_tokens, " +
        "COALESCE(SUM(duration_ms), 0) as total_duration_ms, COALESCE(AVG(duration_ms), 0) as avg_duration_ms " +
        "FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2",
      [range?.startDate ?? 0, range?.endDate ?? Date.now()],
    );
    return {
      totalRuns: count(row?.total_runs),
      totalTokensInput: count(row?.total_tokens_input),
      totalTokensOutput: count(row?.total_tokens_output),
      totalTokens: count(row?.total_tokens),
      totalDurationMs: count(row?.total_duration_ms),
      averageDurationMs: count(row?.avg_duration_ms),
    };
  } catch (error) {
    console.error("Failed to get aggregate stats:", error);
    return { ...noStats };
  }
}

export const PromptRunsRepository = { clearAllRuns, getAggregateStats };
