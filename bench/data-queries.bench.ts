// The data services' reads over a large history: 10^6 runs and 500 prompts in
// the database of morvantix-headless, read through its SQL service as a page
// reads them. Figures only; the first history page aims at 20 ms, each
// statistics period at 100 ms. The round trip of "SELECT 1" is the reference
// for what the transport alone costs.
//
// usage (from ui/): MORVANTIX_HEADLESS=<morvantix-headless> npx vitest bench --run --config vitest.core.config.ts
import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, bench, describe, vi } from "vitest";
import type { HeadlessCore } from "../ui/shared/testing/headless-core.ts";

vi.mock("../ui/shared/ipc.ts", async () => (await import("../ui/shared/testing/headless-core.ts")).ipcModule());

const { invokeAsMain, startHeadlessCore } = await import("../ui/shared/testing/headless-core.ts");
const { PromptRunsRepository } = await import("../ui/shared/db/prompt-runs-repository.ts");
const { getPeriodRange, getUsageStatistics } = await import("../ui/shared/hooks/statistics.ts");
type RunCursor = import("../ui/shared/db/prompt-runs-repository.ts").RunCursor;

const RUNS = 1_000_000;
const PROMPTS = 500;
const HISTORY_PAGE = 30;

// 10^6 runs over the last 365 days, two to a millisecond; inputs of 200 and
// results of 300 characters; every tenth run without a saved prompt.
const fill = `
PRAGMA busy_timeout = 30000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${PROMPTS - 1})
INSERT INTO prompts (id, name, prompt, "order", created_at, updated_at)
  SELECT printf('prompt-%03d', i), printf('Prompt %d', i), 'Improve the writing: {{input}}', i, 0, 0 FROM n;
WITH RECURSIVE
  text(t) AS (SELECT 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum.'),
  now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000),
  n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${RUNS - 1})
INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model,
    tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at)
  SELECT lower(hex(randomblob(16))),
    CASE WHEN i % 10 = 0 THEN NULL ELSE printf('prompt-%03d', i % ${PROMPTS}) END,
    CASE WHEN i % 10 = 0 THEN 'Quick Prompt' ELSE printf('Prompt %d', i % ${PROMPTS}) END,
    'Improve the writing: {{input}}', substr(t, 1 + i % 50, 200), substr(t, 1 + i % 70, 300),
    CASE i % 3 WHEN 0 THEN 'openrouter' ELSE 'openai' END,
    CASE i % 4 WHEN 0 THEN 'gpt-5-nano' WHEN 1 THEN 'gpt-5-mini' WHEN 2 THEN 'gpt-5.2' ELSE 'anthropic/claude-sonnet-4' END,
    150, 100, 50, 800 + i % 700, CASE WHEN i % 5 = 0 THEN NULL ELSE 200 + i % 300 END,
    ms - (i / 2) * 63072
  FROM n, text, now;
COMMIT;
`;

let core: HeadlessCore;
let deepCursor: RunCursor;

beforeAll(async () => {
  core = await startHeadlessCore();
  const started = performance.now();
  const filled = spawnSync("sqlite3", [core.databaseFile], { input: fill, encoding: "utf8" });
  if (filled.status !== 0) throw new Error(`filling the database failed: ${filled.stderr}`);
  console.log(`filled ${RUNS} runs and ${PROMPTS} prompts in ${Math.round(performance.now() - started)} ms`);
  // The run before the 10,000th: the history's cursor when it reaches that run.
  const [row] = await invokeAsMain<{ created_at: number; id: string }[]>("plugin:sql|select", {
    db: "sqlite:morvantix.db",
    query: "SELECT created_at, id FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET $1",
    values: [9_998],
  });
  deepCursor = { createdAt: row!.created_at, id: row!.id };
}, 600_000);

afterAll(() => core?.stop());

const few = { iterations: 10, warmupIterations: 2, time: 0 };
const once = { iterations: 3, warmupIterations: 1, time: 0 };

describe("history", () => {
  bench("transport reference: SELECT 1", () => invokeAsMain("plugin:sql|select", { db: "sqlite:morvantix.db", query: "SELECT 1" }).then(() => undefined), few);
  bench("first page (30 runs and the count)", () => PromptRunsRepository.getPaginatedRuns(null, HISTORY_PAGE).then(() => undefined), few);
  bench("the page at run 10,000", () => PromptRunsRepository.getPaginatedRuns(deepCursor, HISTORY_PAGE).then(() => undefined), few);
  bench(
    "scrolling to run 10,000: 334 pages one after the other",
    async () => {
      let cursor: RunCursor | null = null;
      for (let loaded = 0; loaded < 10_000; loaded += HISTORY_PAGE) cursor = (await PromptRunsRepository.getPaginatedRuns(cursor, HISTORY_PAGE)).nextCursor;
    },
    once,
  );
});

for (const period of ["today", "week", "month", "all"] as const) {
  describe(`statistics: ${period}`, () => {
    const range = () => getPeriodRange(period);
    const runs = period === "month" || period === "all" ? once : few;
    bench("whole (five reads side by side, words counted in the page)", () => getUsageStatistics(period).then(() => undefined), runs);
    bench("aggregate", () => PromptRunsRepository.getAggregateStats(range()).then(() => undefined), runs);
    bench("top prompts", () => PromptRunsRepository.getTopPrompts(range(), 10).then(() => undefined), runs);
    bench("model breakdown", () => PromptRunsRepository.getModelBreakdown(range()).then(() => undefined), runs);
    bench("daily counts", () => PromptRunsRepository.getDailyRunCounts(range()).then(() => undefined), runs);
    bench("first slice of texts (5,000 runs)", () => PromptRunsRepository.getRunTextsSlice(range(), null, 5000).then(() => undefined), runs);
  });
}
