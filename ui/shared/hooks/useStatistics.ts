import { useQuery } from "@tanstack/react-query";
import { getUsageStatistics, type StatisticsPeriod } from "./statistics.ts";
import { STATISTICS_QUERY_KEY } from "./usePromptRuns.ts";

export type { StatisticsPeriod, UsageStatistics } from "./statistics.ts";

// The usage statistics of a period, read again whenever runs change.
export function useStatistics(period: StatisticsPeriod = "all") {
  return useQuery({ queryKey: [...STATISTICS_QUERY_KEY, period], queryFn: () => getUsageStatistics(period) });
}
