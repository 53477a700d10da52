// The statements with which the runs data service reads the history and the
// statistics, apart from the code that sends them: the benchmarks run the same
// texts in the sqlite3 shell as their reference.
//
// Each statistics statement is answered from an index that covers it (the
// core makes them at start): the period's runs are never read whole. The
// planner is held to the indexes that cover the totals, the names and the
// models: left to itself it may take the narrower created_at index and fetch
// every run of the period from the table. The names and models are read by a
// skip-scan in GROUP BY order, so their counts need no sort either.
export const RUN_SQL = {
  firstPage: "SELECT * FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT $1",
  nextPage:
    "SELECT * FROM prompt_runs WHERE created_at <= $1 AND (created_at < $1 OR id < $2) ORDER BY created_at DESC, id DESC LIMIT $3",
  // From the narrowest index, page by page of it: never a row of the table.
  count: "SELECT COUNT(*) as count FROM prompt_runs",
  aggregate:
    "SELECT COUNT(*) as total_runs, COALESCE(SUM(tokens_input), 0) as total_tokens_input, " +
    "COALESCE(SUM(tokens_output), 0) as total_tokens_output, COALESCE(SUM(tokens_total), 0) as total_tokens, " +
    "COALESCE(SUM(duration_ms), 0) as total_duration_ms, COALESCE(AVG(duration_ms), 0) as avg_duration_ms " +
    "FROM prompt_runs INDEXED BY idx_prompt_runs_usage WHERE created_at >= $1 AND created_at <= $2",
  topPrompts:
    "SELECT prompt_name, COUNT(*) as run_count FROM prompt_runs INDEXED BY idx_prompt_runs_prompt_name " +
    "WHERE created_at >= $1 AND created_at <= $2 GROUP BY prompt_name ORDER BY run_count DESC LIMIT $3",
  modelBreakdown:
    "SELECT model, provider, COUNT(*) as run_count FROM prompt_runs INDEXED BY idx_prompt_runs_model " +
    "WHERE created_at >= $1 AND created_at <= $2 GROUP BY model, provider ORDER BY run_count DESC",
  dailyRunCounts:
    "SELECT date(created_at / 1000, 'unixepoch', 'localtime') as date, COUNT(*) as run_count FROM prompt_runs " +
    "WHERE created_at >= $1 AND created_at <= $2 " +
    "GROUP BY date(created_at / 1000, 'unixepoch', 'localtime') ORDER BY date ASC",
  // Each run's words as counted at start; a run recorded since has no counts
  // yet and is counted here from its texts.
  wordCounts:
    "SELECT COALESCE(SUM(COALESCE(input_words, (SELECT count_words(input_text) FROM prompt_runs WHERE id = run_id))), 0) AS input_words, " +
    "COALESCE(SUM(COALESCE(output_words, (SELECT count_words(result_text) FROM prompt_runs WHERE id = run_id))), 0) AS output_words " +
    "FROM prompt_run_words WHERE created_at >= $1 AND created_at <= $2",
  // Without the table of counts: the same words from every text of the range.
  wordCountsFromTexts:
    "SELECT COALESCE(SUM(count_words(input_text)), 0) AS input_words, COALESCE(SUM(count_words(result_text)), 0) AS output_words " +
    "FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2",
  // Stops at the limit: a count that only has to reach a few never walks the history.
  runCount: "SELECT COUNT(*) AS count FROM (SELECT 1 FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2 LIMIT $3)",
  rangeEdges:
    "SELECT (SELECT MIN(created_at) FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2) AS oldest, " +
    "(SELECT MIN(created_at) FROM prompt_runs WHERE created_at > $2) AS next",
  version: "SELECT version FROM prompt_runs_version WHERE id = 1",
} as const;
