import { useMutation, useQueryClient } from "@tanstack/react-query";
import { mutationHandle } from "../hooks/mutation-handle.ts";
import { PROMPT_RUNS_QUERY_KEY, STATISTICS_QUERY_KEY } from "../hooks/usePromptRuns.ts";
import { PromptRunsRepository, type PromptRun, type RunInput } from "./prompt-runs-repository.ts";

// Records runs without reading the run list, which can hold a whole year of
// history: for a window that only writes runs.
export function useRecordRun() {
  const client = useQueryClient();
  const create = useMutation({
    mutationFn: (input: RunInput) => PromptRunsRepository.createRun(input),
    onSuccess: (run) => {
      client.setQueryData<PromptRun[]>(PROMPT_RUNS_QUERY_KEY, (runs) => (runs ? [run, ...runs] : runs));
      return client.invalidateQueries({ queryKey: STATISTICS_QUERY_KEY });
    },
    onError: (error) => console.error("Error creating prompt run:", error),
  });
  return mutationHandle(create);
}
