import { useQuery, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { useEffect } from "react";
import { PromptRunsRepository } from "../db/prompt-runs-repository.ts";

export const RUNS_VERSION_QUERY_KEY = ["promptRunsVersion"] as const;

// Marks the queries under `key` stale when the runs changed since their data was
// read (`readAt`, the version read with it), or when no version can be read at
// all. The version is one row, read again whenever a view using it mounts and
// whenever the page is shown again; the data behind it is read again only after
// a change, by this window or any other.
export function useStaleWhenRunsChange(key: QueryKey, readAt: number | null | undefined): void {
  const client = useQueryClient();
  const { data: version, dataUpdatedAt } = useQuery({ queryKey: RUNS_VERSION_QUERY_KEY, queryFn: PromptRunsRepository.getRunsVersion });
  // Once per version read: a read of the data alone decides nothing.
  useEffect(() => {
    if (dataUpdatedAt === 0 || readAt === undefined) return;
    if (version === null || version !== readAt) void client.invalidateQueries({ queryKey: key });
  }, [dataUpdatedAt]);
}
