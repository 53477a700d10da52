// Each window's one query cache with the pages' defaults: a cached value is
// stale at once and dropped 5 minutes after its last use; a failed read is
// retried three times (after 1, 2 and 4 s), a failed write never; stale values
// are read again when a view using them mounts and when the page is shown again.
import { QueryClient } from "@tanstack/react-query";

export const QUERY_GC_TIME_MS = 5 * 60 * 1000;

export function retryDelayMs(failedAttempts: number): number {
  return 1000 * 2 ** failedAttempts;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 0,
        gcTime: QUERY_GC_TIME_MS,
        retry: 3,
        retryDelay: retryDelayMs,
        refetchOnMount: true,
        refetchOnWindowFocus: true,
      },
      mutations: { retry: false },
    },
  });
}
