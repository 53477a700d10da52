import { useQuery } from "@tanstack/react-query";
import { readStatistics, type StatisticsPeriod } from "./statistics.ts";
import { STATISTICS_QUERY_KEY } from "./usePromptRuns.ts";
import { useStaleWhenRunsChange } from "./useRunsVersion.ts";

export type { StatisticsPeriod, UsageStatistics } from "./statistics.ts";

// The usage statistics of a period. They hold until the runs change (a run
// recorded or deleted, in any window) or the clock moves the period past a run
// or a midnight; showing the window or the page again reads them only then.
export function useStatistics(period: StatisticsPeriod = "all") {
  const query = useQuery({
    queryKey: [...STATISTICS_QUERY_KEY, period],
    queryFn: () => readStatistics(period),
    staleTime: (cached) => {
      const reading = cached.state.data;
      return reading ? Math.max(0, reading.freshUntil - cached.state.dataUpdatedAt) : 0;
    },
  });
  useStaleWhenRunsChange(STATISTICS_QUERY_KEY, query.data?.version);
  return {
    data: query.data?.statistics,
    isLoading: query.isLoading,
    isFetching: query.isFetching,
    isError: query.isError,
    error: query.error,
    refetch: query.refetch,
  };
}
