// The data services' reads over a large history: 10^6 runs and 500 prompts in
// the database of morvantix-headless, read through its SQL service as a page
// reads them. Figures only; the first history page aims at 20 ms, each
// statistics period at 100 ms. The round trip of "SELECT 1" is the reference
// for what the transport alone costs.
//
// usage (from ui/): MORVANTIX_HEADLESS=<morvantix-headless> npx vitest bench --run --config vitest.core.config.ts
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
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

// 10^6 runs and 500 prompts (bench/large-history.sql).
const fill = readFileSync(new URL("./large-history.sql", import.meta.url), "utf8");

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
  });
}
