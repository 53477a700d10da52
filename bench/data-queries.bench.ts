// The data services' reads over the seeded history of 10^6 runs
// (bench/history-seed.mjs), through the SQL service of morvantix-headless as
// a page reads them. Figures only. The round trip of "SELECT 1" is the
// reference for what the transport alone costs.
//
// usage (from ui/): MORVANTIX_HEADLESS=<morvantix-headless> MORVANTIX_HISTORY_HOME=<seeded home> \
//   npx vitest bench --run --config vitest.core.config.ts
import { afterAll, beforeAll, bench, describe, vi } from "vitest";
import type { HeadlessCore } from "../ui/shared/testing/headless-core.ts";

vi.mock("../ui/shared/ipc.ts", async () => (await import("../ui/shared/testing/headless-core.ts")).ipcModule());

const { invokeAsMain, startHeadlessCore } = await import("../ui/shared/testing/headless-core.ts");
const { PromptRunsRepository } = await import("../ui/shared/db/prompt-runs-repository.ts");
const { getPeriodRange, readStatistics } = await import("../ui/shared/hooks/statistics.ts");
type RunCursor = import("../ui/shared/db/prompt-runs-repository.ts").RunCursor;

const HISTORY_PAGE = 30;

let core: HeadlessCore;
let deepCursor: RunCursor;

beforeAll(async () => {
  const home = process.env.MORVANTIX_HISTORY_HOME;
  if (!home) throw new Error("MORVANTIX_HISTORY_HOME must name a seeded history's home (bench/history-seed.mjs)");
  core = await startHeadlessCore(home);
  // The last run of the page before the one that holds run 10,000.
  const [row] = await invokeAsMain<{ created_at: number; id: string }[]>("plugin:sql|select", {
    db: "sqlite:morvantix.db",
    query: "SELECT created_at, id FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET $1",
    values: [9_989],
  });
  deepCursor = { createdAt: row!.created_at, id: row!.id };
}, 600_000);

afterAll(() => core?.stop());

const few = { iterations: 10, warmupIterations: 2, time: 0 };
const once = { iterations: 3, warmupIterations: 1, time: 0 };

describe("history", () => {
  bench("transport reference: SELECT 1", () => invokeAsMain("plugin:sql|select", { db: "sqlite:morvantix.db", query: "SELECT 1" }).then(() => undefined), few);
  bench("first page (30 runs and the count)", () => PromptRunsRepository.getPaginatedRuns(null, HISTORY_PAGE).then(() => undefined), few);
  bench("the page that holds run 10,000 (count known)", () => PromptRunsRepository.getPaginatedRuns(deepCursor, HISTORY_PAGE, 1).then(() => undefined), few);
  bench("the checklist's run count (up to 5)", () => PromptRunsRepository.countRuns({ startDate: 0, endDate: Date.now() }, 5).then(() => undefined), few);
  bench("the runs' version", () => PromptRunsRepository.getRunsVersion().then(() => undefined), few);
});

for (const period of ["today", "week", "month", "all"] as const) {
  describe(`statistics: ${period}`, () => {
    const range = () => getPeriodRange(period);
    const runs = period === "month" || period === "all" ? once : few;
    bench("whole (the version, then the six reads side by side)", () => readStatistics(period).then(() => undefined), runs);
    bench("aggregate", () => PromptRunsRepository.getAggregateStats(range()).then(() => undefined), runs);
    bench("top prompts", () => PromptRunsRepository.getTopPrompts(range(), 10).then(() => undefined), runs);
    bench("model breakdown", () => PromptRunsRepository.getModelBreakdown(range()).then(() => undefined), runs);
    bench("words", () => PromptRunsRepository.getWordCounts(range()).then(() => undefined), runs);
    bench("daily counts", () => PromptRunsRepository.getDailyRunCounts(range()).then(() => undefined), runs);
  });
}
