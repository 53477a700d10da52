import { useInfiniteQuery, useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";
import { PromptRunsRepository, type RunCursor } from "../db/prompt-runs-repository.ts";
import { markStale, resetAndMarkStale, STATISTICS_QUERY_KEY } from "./usePromptRuns.ts";

export const PAGINATED_RUNS_QUERY_KEY = ["promptRunsInfinite"] as const;
export const HISTORY_PAGE_SIZE = 30;

// The query cache of the most recently mounted history, for clearPaginatedRunsCache.
let historyClient: QueryClient | undefined;

// Drops the history's pages, so that it starts again from the newest page.
export function clearPaginatedRunsCache(): void {
  historyClient?.removeQueries({ queryKey: PAGINATED_RUNS_QUERY_KEY });
}

// The history's pages of 30 runs, newest first. A stale list is read again from
// its first page, as many pages as were loaded, each after the one before it.
export function usePaginatedPromptRuns() {
  const client = useQueryClient();
  useEffect(() => {
    historyClient = client;
  }, [client]);

  const query = useInfiniteQuery({
    queryKey: PAGINATED_RUNS_QUERY_KEY,
    queryFn: ({ pageParam }) => PromptRunsRepository.getPaginatedRuns(pageParam, HISTORY_PAGE_SIZE),
    initialPageParam: null as RunCursor | null,
    getNextPageParam: (last) => last.nextCursor ?? undefined,
  });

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
