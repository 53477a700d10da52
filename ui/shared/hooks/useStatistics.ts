import { useQuery } from "@tanstack/react-query";
import { getUsageStatistics, type StatisticsPeriod } from "./statistics.ts";

export type { StatisticsPeriod, UsageStatistics } from "./statistics.ts";

// The usage statistics of a period, read again whenever runs change.
export function useStatistics(period: StatisticsPeriod = "all") {
  return useQuery({ queryKey: ["statistics", period], queryFn: () => getUsageStatistics(period) });
}
