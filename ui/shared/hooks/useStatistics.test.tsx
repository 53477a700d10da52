import { focusManager, QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { useStatistics } = await import("./useStatistics.ts");
const { usePaginatedPromptRuns } = await import("./usePaginatedPromptRuns.ts");
const { usePromptRuns } = await import("./usePromptRuns.ts");

// A core whose runs change only where the test says: `runs` is what the
// aggregate counts, `version` what the triggers would have raised it to, and
// `oldest` the oldest run of every range. Each statement read is counted by its
// start; `version` set to null makes the version unreadable.
let runs: number;
let version: number | null;
let oldest: number | null;
let reads: Record<string, number>;

const statements: [string, () => unknown[]][] = [
  ["SELECT version", () => (version === null ? [] : [{ version }])],
  ["SELECT COUNT(*) as total_runs", () => [{ total_runs: runs, total_tokens_input: 0, total_tokens_output: 0, total_tokens: 0, total_duration_ms: 0, avg_duration_ms: 0 }]],
  ["SELECT COALESCE(SUM(COALESCE(input_words", () => [{ input_words: runs, output_words: runs }]],
  ["SELECT (SELECT MIN(created_at)", () => [{ oldest, next: null }]],
  ["SELECT COUNT(*) as count", () => [{ count: runs }]],
  ["SELECT * FROM prompt_runs", () => []],
  ["SELECT", () => []],
];

beforeEach(() => {
  core.reset();
  runs = 4;
  version = 7;
  oldest = null;
  reads = {};
  core.script = (cmd, args) => {
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    const query = String(args.query);
    if (cmd === "plugin:sql|execute") {
      if (query.startsWith("DELETE")) {
        runs -= 1;
        version = (version ?? 0) + 1;
      }
      return { rowsAffected: 1, lastInsertId: null };
    }
    const [start, answer] = statements.find(([prefix]) => query.startsWith(prefix))!;
    reads[start] = (reads[start] ?? 0) + 1;
    return answer();
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

function render<T>(hook: () => T) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 0 }, mutations: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  return renderHook(hook, { wrapper });
}

const figureReads = () => reads["SELECT COUNT(*) as total_runs"] ?? 0;
const versionReads = () => reads["SELECT version"] ?? 0;

// The window hidden and shown again, as the web view reports it; done once the
// version has been read again.
async function showAgain() {
  const before = versionReads();
  act(() => focusManager.setFocused(false));
  act(() => focusManager.setFocused(true));
  await waitFor(() => expect(versionReads()).toBeGreaterThan(before));
  await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
}

describe("useStatistics", () => {
  it("reads the figures again when the window is shown only after a run was recorded elsewhere", async () => {
    const { result } = render(() => useStatistics("all"));
    await waitFor(() => expect(result.current.data?.totalRuns).toBe(4));
    expect(figureReads()).toBe(1);

    await showAgain();
    expect(figureReads()).toBe(1);

    // The prompt window recorded a run: the triggers raised the version.
    runs = 5;
    version = 8;
    await showAgain();
    await waitFor(() => expect(result.current.data?.totalRuns).toBe(5));
    expect(figureReads()).toBe(2);
    expect(result.current.data?.words).toEqual({ input: 5, output: 5, total: 10 });

    await showAgain();
    expect(figureReads()).toBe(2);
  });

  it("reads them again at once after a run is deleted in this window", async () => {
    const { result } = render(() => ({ statistics: useStatistics("week"), history: usePaginatedPromptRuns(), runs: usePromptRuns() }));
    await waitFor(() => expect(result.current.statistics.data?.totalRuns).toBe(4));
    await act(() => result.current.history.deleteRun.mutateAsync("r1"));
    await waitFor(() => expect(result.current.statistics.data?.totalRuns).toBe(3));
    await act(() => result.current.runs.deleteRun.mutateAsync("r2"));
    await waitFor(() => expect(result.current.statistics.data?.totalRuns).toBe(2));
    expect(figureReads()).toBe(3);
  });

  it("reads them again once the clock takes the period's oldest run out of it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const now = new Date(2024, 4, 10, 12).getTime();
    vi.setSystemTime(now);
    oldest = now - 604_800_000 + 60_000;
    const { result } = render(() => useStatistics("week"));
    await waitFor(() => expect(result.current.data?.totalRuns).toBe(4));

    vi.setSystemTime(now + 30_000);
    await showAgain();
    expect(figureReads()).toBe(1);

    vi.setSystemTime(now + 61_000);
    runs = 3;
    await showAgain();
    await waitFor(() => expect(result.current.data?.totalRuns).toBe(3));
    expect(figureReads()).toBe(2);
  });

  it("reads them on every show while the version cannot be read", async () => {
    version = null;
    const { result } = render(() => useStatistics("all"));
    await waitFor(() => expect(result.current.data?.totalRuns).toBe(4));
    const before = figureReads();
    await showAgain();
    await waitFor(() => expect(figureReads()).toBe(before + 1));
  });
});

describe("usePaginatedPromptRuns", () => {
  it("keeps its pages and count until the runs change, and counts once per reading", async () => {
    const { result } = render(() => usePaginatedPromptRuns());
    await waitFor(() => expect(result.current.totalCount).toBe(4));
    await showAgain();
    expect(reads["SELECT COUNT(*) as count"]).toBe(1);

    runs = 5;
    version = 8;
    await showAgain();
    await waitFor(() => expect(result.current.totalCount).toBe(5));
    expect(reads["SELECT COUNT(*) as count"]).toBe(2);
  });
});
