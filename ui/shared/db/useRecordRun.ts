import { useMutation, useQueryClient } from "@tanstack/react-query";
import { mutationHandle } from "../hooks/mutation-handle.ts";
import { STATISTICS_QUERY_KEY } from "../hooks/usePromptRuns.ts";
import { PromptRunsRepository } from "./prompt-runs-repository.ts";

// Records runs without reading the run list, which can hold a whole year of
// history: for a window that only writes runs, and so holds no list to update.
// A recorded run is let go at once (the cache would keep each one's input and
// answer for minutes); only the newest stays, with the hook's state.
export function useRecordRun() {
  const client = useQueryClient();
  const record = useMutation({
    mutationFn: PromptRunsRepository.createRun,
    gcTime: 0,
    onSuccess: () => client.invalidateQueries({ queryKey: STATISTICS_QUERY_KEY }),
    onError: (error) => console.error("Error creating prompt run:", error),
  });
  return mutationHandle(record);
}
