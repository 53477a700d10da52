import { useInfiniteQuery, useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";
import { PromptRunsRepository, type RunCursor, type RunPage } from "../db/prompt-runs-repository.ts";
import { markStale, resetAndMarkStale, STATISTICS_QUERY_KEY } from "./usePromptRuns.ts";
import { useStaleWhenRunsChange } from "./useRunsVersion.ts";

export const PAGINATED_RUNS_QUERY_KEY = ["promptRunsInfinite"] as const;
export const HISTORY_PAGE_SIZE = 30;

// The query cache of the most recently mounted history, for clearPaginatedRunsCache.
let historyClient: QueryClient | undefined;

// Drops the history's pages, so that it starts again from the newest page.
export function clearPaginatedRunsCache(): void {
  historyClient?.removeQueries({ queryKey: PAGINATED_RUNS_QUERY_KEY });
}

// Where a further page starts, with the count its first page read: the table is
// counted once per reading of the list, not once per page.
interface NextPage {
  cursor: RunCursor;
  totalCount: number;
}

// The first page also holds the runs' version it was read at.
type HistoryPage = RunPage & { readAt?: number | null };

async function readPage(next: NextPage | null): Promise<HistoryPage> {
  if (next) return PromptRunsRepository.getPaginatedRuns(next.cursor, HISTORY_PAGE_SIZE, next.totalCount);
  // The version first, so that a run recorded meanwhile makes it stale later.
  const readAt = await PromptRunsRepository.getRunsVersion();
  return { ...(await PromptRunsRepository.getPaginatedRuns(null, HISTORY_PAGE_SIZE)), readAt };
}

// The history's pages of 30 runs, newest first. A stale list is read again from
// its first page, as many pages as were loaded, each after the one before it.
// The list holds until the runs change (here or in another window): showing
// the window again reads it only then.
export function usePaginatedPromptRuns() {
  const client = useQueryClient();
  useEffect(() => {
    historyClient = client;
  }, [client]);

  const query = useInfiniteQuery({
    queryKey: PAGINATED_RUNS_QUERY_KEY,
    queryFn: ({ pageParam }) => readPage(pageParam),
    initialPageParam: null as NextPage | null,
    getNextPageParam: (last, pages): NextPage | undefined =>
      last.nextCursor ? { cursor: last.nextCursor, totalCount: pages[0]?.totalCount ?? last.totalCount } : undefined,
    staleTime: Infinity,
  });
  useStaleWhenRunsChange(PAGINATED_RUNS_QUERY_KEY, query.data?.pages[0]?.readAt);

  const remove = useMutation({
    mutationFn: (id: string) => PromptRunsRepository.deleteRun(id),
    onSuccess: () => markStale(client, [PAGINATED_RUNS_QUERY_KEY, STATISTICS_QUERY_KEY]),
  });

  const clear = useMutation({
    mutationFn: () => PromptRunsRepository.clearAllRuns(),
    onSuccess: () => resetAndMarkStale(client, [PAGINATED_RUNS_QUERY_KEY, STATISTICS_QUERY_KEY]),
  });

  const pages = query.data?.pages;
  const runs = useMemo(() => pages?.flatMap((page) => page.runs) ?? [], [pages]);
  return {
    runs,
    totalCount: pages?.[0]?.totalCount ?? 0,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    hasNextPage: query.hasNextPage,
    isFetchingNextPage: query.isFetchingNextPage,
    fetchNextPage: query.fetchNextPage,
    deleteRun: { mutate: remove.mutate, mutateAsync: remove.mutateAsync, isPending: remove.isPending },
    clearAllRuns: { mutate: () => clear.mutate(), mutateAsync: () => clear.mutateAsync(), isPending: clear.isPending },
    refetch: query.refetch,
  };
}
