// The prompts and runs data services against the real SQL service of
// morvantix-headless, over a real SQLite file.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { HeadlessCore } from "../testing/headless-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/headless-core.ts")).ipcModule());

const { holdWriteLock, invokeAsMain, startHeadlessCore, trayPromptItems } = await import("../testing/headless-core.ts");
const { PromptsRepository } = await import("./prompts-repository.ts");
const { PromptRunsRepository } = await import("./prompt-runs-repository.ts");
const { getUsageStatistics } = await import("../hooks/statistics.ts");
const { RUN_SQL } = await import("./prompt-runs-sql.ts");
const { default: wordCases } = await import("../../../tests/fixtures/words/word-counts.json");

let core: HeadlessCore;
beforeAll(async () => {
  core = await startHeadlessCore();
});
afterAll(() => core?.stop());

const sql = (query: string, values: unknown[] = []) =>
  invokeAsMain("plugin:sql|execute", { db: "sqlite:morvantix.db", query, values });
const rows = <T>(query: string, values: unknown[] = []) =>
  invokeAsMain<T[]>("plugin:sql|select", { db: "sqlite:morvantix.db", query, values });

beforeEach(async () => {
  await sql("DELETE FROM prompts");
  await sql("DELETE FROM prompt_runs");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

const run = (overrides: Partial<Parameters<typeof PromptRunsRepository.createRun>[0]> = {}) => ({
  promptId: null,
  promptName: "Quick Prompt",
  promptText: "",
  inputText: "in",
  resultText: "out",
  provider: "openai",
  model: "gpt-5-nano",
  tokens: { total: 3, input: 1, output: 2 },
  durationMs: 100,
  ...overrides,
});

// A stored run at a chosen time, as a carried-over or concurrent writer leaves it.
const insertRun = (id: string, createdAt: number, promptName = "p", promptId: string | null = null) =>
  sql(
    "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) " +
      "VALUES ($1, $2, $3, '', 'a b', 'c', 'openai', 'm', $4)",
    [id, promptId, promptName, createdAt],
  );

describe("prompts in the database", () => {
  it("appends, keeps a given position until a deletion renumbers, and keeps the tray in step", async () => {
    const first = await PromptsRepository.createPrompt({ name: "First" });
    const second = await PromptsRepository.createPrompt({ name: "Second" });
    const fifth = await PromptsRepository.createPrompt({ name: "Fifth", order: 5 });
    expect([first.order, second.order, fifth.order]).toEqual([0, 1, 5]);
    expect(await trayPromptItems()).toEqual([
      [`prompt_${first.id}`, "First"],
      [`prompt_${second.id}`, "Second"],
      [`prompt_${fifth.id}`, "Fifth"],
    ]);

    expect(await PromptsRepository.deletePrompt(first.id)).toBe(true);
    const left = await PromptsRepository.getAllPrompts();
    expect(left.map((prompt) => [prompt.name, prompt.order])).toEqual([
      ["Second", 0],
      ["Fifth", 1],
    ]);
    expect(await trayPromptItems()).toEqual([
      [`prompt_${second.id}`, "Second"],
      [`prompt_${fifth.id}`, "Fifth"],
    ]);
    expect(await PromptsRepository.updatePrompt(first.id, { name: "gone" })).toBeNull();
    expect(await PromptsRepository.deletePrompt(first.id)).toBe(false);
  });

  it("stores every field as written and reads empty enumerations as their defaults", async () => {
    const created = await PromptsRepository.createPrompt({
      name: "N".repeat(10_000),
      prompt: "Fix: {{input}} — ünïcödé 'quoted' \"double\" $1 ; DROP TABLE prompts; --",
      provider: "openrouter",
      model: "anthropic/claude",
      showDiff: true,
      diffMode: "side-by-side",
      diffAlgorithm: "char",
      useSelectedText: false,
      minimalMode: true,
      routingSort: "price",
      pinnedProvider: "Together",
      temperature: 0.7,
      topP: 0.95,
      maxTokens: 32768,
    });
    expect(await PromptsRepository.getPromptById(created.id)).toEqual(created);
    // The tray's item shows the name cut to 48 characters.
    expect((await trayPromptItems())[0]).toEqual([`prompt_${created.id}`, `${"N".repeat(47)}…`]);

    await sql("UPDATE prompts SET diff_mode = '', diff_algorithm = '', routing_sort = '', temperature = NULL WHERE id = $1", [created.id]);
    expect(await PromptsRepository.getPromptById(created.id)).toMatchObject({
      diffMode: "inline",
      diffAlgorithm: "word",
      routingSort: "default",
      temperature: null,
      topP: 0.95,
    });
  });

  it("reorders every listed prompt at once; unknown ids change nothing, an id listed twice takes its last place", async () => {
    const made = [];
    for (const name of ["A", "B", "C", "D"]) made.push(await PromptsRepository.createPrompt({ name }));
    const [pa, pb, pc, pd] = made.map((prompt) => prompt.id) as [string, string, string, string];
    const before = Date.now();
    const list = await PromptsRepository.reorderPrompts([pc, "no-such-id", pa, pc, pb]);
    // C at 0 and again at 3 (its last place); A 2, B 4; D was not listed and keeps 3.
    expect(list.map((prompt) => [prompt.name, prompt.order])).toEqual([
      ["A", 2],
      ["C", 3],
      ["D", 3],
      ["B", 4],
    ]);
    expect(list.find((prompt) => prompt.id === pa)!.updatedAt).toBeGreaterThanOrEqual(before);
    expect(list.find((prompt) => prompt.id === pd)!.updatedAt).toBe(made[3]!.updatedAt);
    expect((await trayPromptItems()).map(([, name]) => name)).toEqual(["A", "C", "D", "B"]);
  });

  it("stores the row and lists it in the tray whatever the core answers for its shortcut", async () => {
    const outcome = await PromptsRepository.createPrompt({ name: "Keyed", shortcut: "CommandOrControl+Alt+K" }).then(
      () => "registered",
      (error: unknown) => String(error),
    );
    const [stored] = await PromptsRepository.getAllPrompts();
    expect(stored).toMatchObject({ name: "Keyed", shortcut: "CommandOrControl+Alt+K" });
    expect(await trayPromptItems(), outcome).toEqual([[`prompt_${stored!.id}`, "Keyed"]]);
  });
});

describe("runs in the database", () => {
  // Three runs share each millisecond; every page boundary falls inside such a group.
  it.each([
    [30, [30]],
    [31, [30, 1]],
    [65, [30, 30, 5]],
  ])("pages %i runs as %j, none skipped or repeated", async (total, sizes) => {
    const base = 1_700_000_000_000;
    for (let index = 0; index < total; index++) await insertRun(`run-${String(index).padStart(3, "0")}`, base + Math.floor(index / 3));
    const seen: string[] = [];
    let cursor = null;
    const pageSizes: number[] = [];
    for (;;) {
      const page = await PromptRunsRepository.getPaginatedRuns(cursor, 30);
      expect(page.totalCount).toBe(total);
      pageSizes.push(page.runs.length);
      seen.push(...page.runs.map((run) => run.id));
      expect(page.hasMore).toBe(page.nextCursor !== null);
      if (!page.nextCursor) break;
      expect(page.nextCursor).toEqual({ createdAt: page.runs.at(-1)!.createdAt, id: page.runs.at(-1)!.id });
      cursor = page.nextCursor;
    }
    expect(pageSizes).toEqual(sizes);
    const expected = Array.from({ length: total }, (_, index) => `run-${String(index).padStart(3, "0")}`).reverse();
    expect(seen).toEqual(expected);
  });

  it("records runs as given and reads those whose prompt is gone", async () => {
    const prompt = await PromptsRepository.createPrompt({ name: "Polish", prompt: "Polish: {{input}}" });
    const before = Date.now();
    const saved = await PromptRunsRepository.createRun(run({ promptId: prompt.id, promptName: "Polish", promptText: prompt.prompt, ttftMs: 42 }));
    const quick = await PromptRunsRepository.createRun(run({ inputText: "x".repeat(100_000) }));
    expect(saved.createdAt).toBeGreaterThanOrEqual(before);
    expect(quick.ttftMs).toBeNull();
    await PromptsRepository.deletePrompt(prompt.id);

    expect(await PromptRunsRepository.getRunById(saved.id)).toEqual(saved);
    expect(await PromptRunsRepository.getRunById(quick.id)).toEqual({ ...quick, promptId: null, ttftMs: null });
    expect((await PromptRunsRepository.getAllRuns()).map((r) => r.id).sort()).toEqual([saved.id, quick.id].sort());
    expect(await PromptRunsRepository.getRunById("missing")).toBeNull();
    expect(await PromptRunsRepository.deleteRun(quick.id)).toBe(true);
    expect(await PromptRunsRepository.getAllRuns()).toEqual([saved]);
    expect(await PromptRunsRepository.clearAllRuns()).toBe(true);
    expect(await PromptRunsRepository.getAllRuns()).toEqual([]);
  });

  it("counts the statistics of a period by the local calendar day of each run", async () => {
    // In Berlin: 23:59 and 00:01 around midnight of 30/31 March 2024, the night of the DST change.
    const lateOn30th = new Date(2024, 2, 30, 23, 59).getTime();
    const earlyOn31st = new Date(2024, 2, 31, 0, 1).getTime();
    const now = new Date(2024, 2, 31, 12, 0).getTime();
    await insertRun("a", new Date(2024, 2, 28, 9, 0).getTime(), "Polish");
    await insertRun("b", lateOn30th, "Polish");
    await insertRun("c", earlyOn31st, "Quick Prompt");
    await insertRun("d", now + 1, "Later");

    const all = await getUsageStatistics("all", now);
    expect(all.dailyRuns).toEqual([
      { date: "2024-03-28", count: 1 },
      { date: "2024-03-29", count: 0 },
      { date: "2024-03-30", count: 1 },
      { date: "2024-03-31", count: 1 },
    ]);
    expect(all).toMatchObject({
      totalRuns: 3,
      words: { input: 6, output: 3, total: 9 },
      topPrompts: [
        { name: "Polish", count: 2 },
        { name: "Quick Prompt", count: 1 },
      ],
      modelBreakdown: [{ model: "m", provider: "openai", count: 3, percentage: 100 }],
    });
    const today = await getUsageStatistics("today", now);
    expect(today.totalRuns).toBe(1);
    expect(today.dailyRuns).toEqual([{ date: "2024-03-31", count: 1 }]);
  });

  it("counts words alike for runs recorded since the start, runs counted in the background, and without the table of counts", async () => {
    const cases = wordCases.cases;
    for (const [index, { text }] of cases.entries())
      await sql(
        "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) " +
          "VALUES ($1, 'p', '', $2, $3, 'openai', 'm', $4)",
        [`run-${index}`, text, `${text} and more`, 1000 + index],
      );
    const input = cases.reduce((sum, { words }) => sum + words, 0);
    const expected = { input, output: input + 2 * cases.length, total: 2 * input + 2 * cases.length };
    const uncounted = "SELECT COUNT(*) AS n FROM prompt_run_words WHERE input_words IS NULL";
    // The start counts nothing: the core's word counter does, soon after.
    const counted = () => vi.waitFor(async () => expect(await rows(uncounted)).toEqual([{ n: 0 }]), { timeout: 30_000 });

    expect(await rows(uncounted)).toEqual([{ n: cases.length }]);
    expect((await getUsageStatistics("all", 1e12)).words).toEqual(expected);
    await core.restart();
    await counted();
    expect((await getUsageStatistics("all", 1e12)).words).toEqual(expected);
    expect((await getUsageStatistics("all", 1000 + 2)).words.input).toBe(cases[0]!.words + cases[1]!.words + cases[2]!.words);

    await sql(
      "DROP TRIGGER prompt_runs_statistics_insert; DROP TRIGGER prompt_runs_statistics_delete; " +
        "DROP TRIGGER prompt_runs_statistics_update; DROP TABLE prompt_run_words",
    );
    try {
      expect((await getUsageStatistics("all", 1e12)).words).toEqual(expected);
    } finally {
      await core.restart();
    }
    await counted();
    expect((await getUsageStatistics("all", 1e12)).words).toEqual(expected);
  });

  it("gives the same figures when the start could not make its indexes", async () => {
    const now = 1_700_000_000_000;
    const names = ["Polish", "Polish", "Polish", "Shorten", "Shorten", "Quick Prompt"];
    for (const [index, name] of names.entries()) await insertRun(`run-${index}`, now - index * 40_000_000, name);
    const withIndexes = await getUsageStatistics("all", now);
    expect(withIndexes.topPrompts).toEqual([
      { name: "Polish", count: 3 },
      { name: "Shorten", count: 2 },
      { name: "Quick Prompt", count: 1 },
    ]);
    await sql("DROP INDEX idx_prompt_runs_usage; DROP INDEX idx_prompt_runs_prompt_name; DROP INDEX idx_prompt_runs_model");
    try {
      expect(await getUsageStatistics("all", now)).toEqual(withIndexes);
      expect(console.error).not.toHaveBeenCalled();
    } finally {
      await core.restart();
    }
  });

  it("counts runs only up to the limit asked for, and pages without counting again when the count is known", async () => {
    for (let index = 0; index < 7; index++) await insertRun(`run-${index}`, 1000 + index);
    expect(await PromptRunsRepository.countRuns({ startDate: 0, endDate: 2000 }, 5)).toBe(5);
    expect(await PromptRunsRepository.countRuns({ startDate: 0, endDate: 2000 })).toBe(7);
    expect(await PromptRunsRepository.countRuns({ startDate: 0, endDate: 1002 }, 5)).toBe(3);
    const first = await PromptRunsRepository.getPaginatedRuns(null, 3);
    expect(first.totalCount).toBe(7);
    const second = await PromptRunsRepository.getPaginatedRuns(first.nextCursor, 3, 99);
    expect(second).toMatchObject({ totalCount: 99, hasMore: true });
    expect(second.runs.map((run) => run.id)).toEqual(["run-3", "run-2", "run-1"]);
  });

  it("raises the runs' version with every recorded, replaced and deleted run, and with nothing else", async () => {
    const version = async () => (await PromptRunsRepository.getRunsVersion())!;
    const start = await version();
    const saved = await PromptRunsRepository.createRun(run());
    expect(await version()).toBe(start + 1);
    await PromptsRepository.createPrompt({ name: "Not a run" });
    await PromptRunsRepository.getAllRuns();
    expect(await version()).toBe(start + 1);
    await PromptRunsRepository.deleteRun(saved.id);
    expect(await version()).toBe(start + 2);
  });

  // The plans after a start, which refreshes the planner's statistics: no
  // statement fetches the period's rows from the table (the words fetch by id
  // only the runs recorded since the start), and only the daily counts sort
  // them, by their local calendar day.
  it("answers every statistics statement from an index that covers it", async () => {
    await sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) " +
        "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) " +
        "SELECT printf('run-%05d', i), printf('Prompt %d', i % 11), '', 'a b', 'c', " +
        "CASE WHEN i % 3 = 0 THEN 'openrouter' ELSE 'openai' END, printf('model-%d', i % 4), 1000000 + i * 1000 FROM n",
    );
    await core.restart();
    const plans: [keyof typeof RUN_SQL, unknown[], RegExp][] = [
      ["aggregate", [0, 5e6], /COVERING INDEX idx_prompt_runs_usage/],
      ["topPrompts", [0, 5e6, 10], /COVERING INDEX idx_prompt_runs_prompt_name/],
      ["modelBreakdown", [0, 5e6], /COVERING INDEX idx_prompt_runs_model/],
      ["dailyRunCounts", [0, 5e6], /COVERING INDEX idx_prompt_runs_created_at/],
      ["wordCounts", [0, 5e6], /COVERING INDEX idx_prompt_run_words_created_at/],
      ["runCount", [0, 5e6, 5], /COVERING INDEX idx_prompt_runs_created_at/],
      ["count", [], /COVERING INDEX/],
      ["rangeEdges", [0, 5e6], /COVERING INDEX idx_prompt_runs_created_at/],
    ];
    for (const [name, values, index] of plans) {
      const plan = (await rows<{ detail: string }>(`EXPLAIN QUERY PLAN ${RUN_SQL[name]}`, values)).map((row) => row.detail).join("\n");
      expect(plan, name).toMatch(index);
      expect(plan, name).not.toMatch(/^(SCAN|SEARCH) prompt_runs (?!USING COVERING)(?!.*\(id=\?\)$)/m);
      if (name !== "dailyRunCounts") expect(plan, name).not.toMatch(/TEMP B-TREE FOR GROUP BY/);
    }
  });
});

describe("a database another process holds locked", () => {
  it("fails each write whole with the database's error and keeps reading", async () => {
    const made = [];
    for (const name of ["A", "B"]) made.push(await PromptsRepository.createPrompt({ name }));
    const lock = await holdWriteLock(core.databaseFile);
    try {
      await expect(PromptRunsRepository.createRun(run())).rejects.toMatch(/database is locked/);
      await expect(PromptsRepository.reorderPrompts(made.map((prompt) => prompt.id).reverse())).rejects.toMatch(/database is locked/);
      expect((await PromptsRepository.getAllPrompts()).map((prompt) => prompt.name)).toEqual(["A", "B"]);
    } finally {
      await lock.release();
    }
    expect(await rows("SELECT id FROM prompt_runs")).toEqual([]);
    expect((await PromptsRepository.getAllPrompts()).map((prompt) => [prompt.name, prompt.order])).toEqual([
      ["A", 0],
      ["B", 1],
    ]);
  });
});
