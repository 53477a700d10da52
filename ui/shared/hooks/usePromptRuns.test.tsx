import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { usePromptRuns } = await import("./usePromptRuns.ts");
const { clearPaginatedRunsCache, usePaginatedPromptRuns } = await import("./usePaginatedPromptRuns.ts");

type Row = { id: string; created_at: number; prompt_id: null; ttft_ms: null } & Record<string, unknown>;

// The core's prompt_runs, newest first by (created_at, id), answering the
// paging reads as SQLite would; every page read is noted with its values.
let table: Row[];
let pageReads: unknown[][];
let failWrites: string | undefined;
let heldWrite: (() => void) | undefined;

const newestFirst = (a: Row, b: Row) => b.created_at - a.created_at || (a.id < b.id ? 1 : -1);

beforeEach(() => {
  core.reset();
  // 32 runs; the three oldest share a millisecond, across the first page's end.
  table = Array.from({ length: 32 }, (_, index) => ({ id: `r${String(index).padStart(2, "0")}`, created_at: 100 + Math.max(index, 2), prompt_id: null, ttft_ms: null }));
  pageReads = [];
  failWrites = undefined;
  heldWrite = undefined;
  core.script = (cmd, args) => {
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    const query = String(args.query);
    const values = (args.values ?? []) as unknown[];
    if (cmd === "plugin:sql|execute") {
      const failure = failWrites;
      if (failure && query.startsWith("DELETE")) return new Promise((_resolve, reject) => (heldWrite = () => reject(failure)));
      if (failure) throw failure;
      // A recorded run is in the table, so a read that follows it (whenever it comes) holds it.
      if (query.startsWith("INSERT INTO prompt_runs")) {
        const columns = query.slice(query.indexOf("(") + 1, query.indexOf(")")).split(",").map((name) => name.trim());
        table.push(Object.fromEntries(columns.map((name, index) => [name, values[index]])) as Row);
      } else if (query.startsWith("DELETE FROM prompt_runs WHERE id")) table = table.filter((row) => row.id !== values[0]);
      else if (query === "DELETE FROM prompt_runs") table = [];
      return { rowsAffected: 1, lastInsertId: null };
    }
    if (query.startsWith("SELECT COUNT(*) as count")) return [{ count: table.length }];
    if (query.startsWith("SELECT version")) return [{ version: 32 - table.length }];
    const sorted = [...table].sort(newestFirst);
    if (query.includes("LIMIT")) {
      pageReads.push(values);
      if (values.length === 1) return sorted.slice(0, Number(values[0]));
      const [createdAt, id, limit] = values as [number, string, number];
      return sorted.filter((row) => row.created_at < createdAt || (row.created_at === createdAt && row.id < id)).slice(0, limit);
    }
    return sorted;
  };
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

function wrapperWith(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

const newClient = () => new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });

describe("usePromptRuns", () => {
  it("puts a recorded run in front and has the statistics read again", async () => {
    const client = newClient();
    let statisticsReads = 0;
    const { result } = renderHook(
      () => ({
        runs: usePromptRuns(),
        checklist: useQuery({ queryKey: ["statistics", "checklist-aggregate"], queryFn: () => ++statisticsReads }),
      }),
      { wrapper: wrapperWith(client) },
    );
    await waitFor(() => expect(result.current.runs.runs).toHaveLength(32));
    await waitFor(() => expect(statisticsReads).toBe(1));
    const input = { promptId: null, promptName: "Quick Prompt", promptText: "", inputText: "a", resultText: "b", provider: "openai", model: "m", tokens: { total: 0, input: 0, output: 0 }, durationMs: 5 };
    await act(() => result.current.runs.createRun.mutateAsync(input));
    expect(result.current.runs.runs[0]).toMatchObject({ ...input, ttftMs: null });
    expect(result.current.runs.runs).toHaveLength(33);
    await waitFor(() => expect(statisticsReads).toBe(2));

    failWrites = "error returned from database: (code: 5) database is locked";
    await act(() => result.current.runs.createRun.mutateAsync(input).catch(() => undefined));
    expect(console.error).toHaveBeenCalledWith("Error creating prompt run:", failWrites);
    expect(result.current.runs.runs).toHaveLength(33);
  });

  it("takes a deleted run out at once; a refused deletion shows it again after the re-read", async () => {
    const { result } = renderHook(() => usePromptRuns(), { wrapper: wrapperWith(newClient()) });
    await waitFor(() => expect(result.current.runs).toHaveLength(32));
    failWrites = "error returned from database: (code: 5) database is locked";
    let deleted: Promise<boolean> | undefined;
    act(() => {
      deleted = result.current.deleteRun.mutateAsync("r31");
    });
    await waitFor(() => expect(result.current.getRun("r31")).toBeUndefined());
    act(() => heldWrite!());
    await act(async () => expect(await deleted).toBe(false));
    await waitFor(() => expect(result.current.getRun("r31")).toBeDefined());
  });
});

describe("usePaginatedPromptRuns", () => {
  it("pages by the last run's time and id, and reads every loaded page again after a deletion", async () => {
    const client = newClient();
    const { result } = renderHook(() => usePaginatedPromptRuns(), { wrapper: wrapperWith(client) });
    await waitFor(() => expect(result.current.runs).toHaveLength(30));
    expect(result.current).toMatchObject({ totalCount: 32, hasNextPage: true });
    // The 30th run shares its millisecond with the two after it.
    expect(result.current.runs.at(-1)).toMatchObject({ id: "r02", createdAt: 102 });

    await act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.runs.map((run) => run.id).slice(-3)).toEqual(["r02", "r01", "r00"]));
    expect(result.current.hasNextPage).toBe(false);
    expect(pageReads).toEqual([[31], [102, "r02", 31]]);

    // Both pages are read again, the second after the fresh first one.
    pageReads = [];
    await act(() => result.current.deleteRun.mutateAsync("r31"));
    await waitFor(() => expect(pageReads).toEqual([[31], [102, "r01", 31]]));
    await waitFor(() => expect(result.current.runs.map((run) => run.id).slice(-3)).toEqual(["r02", "r01", "r00"]));
    expect(result.current.totalCount).toBe(31);
    expect(result.current.hasNextPage).toBe(false);

    clearPaginatedRunsCache();
    expect(client.getQueryData(["promptRunsInfinite"])).toBeUndefined();
  });

  it("starts from an empty history after clearing all runs", async () => {
    const { result } = renderHook(() => usePaginatedPromptRuns(), { wrapper: wrapperWith(newClient()) });
    await waitFor(() => expect(result.current.totalCount).toBe(32));
    await act(() => result.current.clearAllRuns.mutateAsync());
    await waitFor(() => expect(result.current.totalCount).toBe(0));
    expect(result.current.runs).toEqual([]);
  });
});
