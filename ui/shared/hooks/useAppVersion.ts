import { useQuery } from "@tanstack/react-query";
import { getVersion } from "../settings/app-info.ts";

export const APP_VERSION_QUERY_KEY = ["appVersion"] as const;

// Read once per window: the version never goes stale and is never dropped.
export function useAppVersion() {
  const query = useQuery({ queryKey: APP_VERSION_QUERY_KEY, queryFn: getVersion, staleTime: Infinity, gcTime: Infinity });
  return query.data;
}
