import { useMutation, useQuery, useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import { PromptRunsRepository, type PromptRun, type RunInput } from "../db/prompt-runs-repository.ts";
import { mutationHandle } from "./mutation-handle.ts";

export const PROMPT_RUNS_QUERY_KEY = ["promptRuns"] as const;
// Marking or resetting this prefix reaches every period and the checklist's count.
export const STATISTICS_QUERY_KEY = ["statistics"] as const;
const none: PromptRun[] = [];

export function markStale(client: QueryClient, keys: readonly QueryKey[]): Promise<unknown> {
  return Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
}

// Drops the cached data (the shown queries are read afresh), then marks the keys
// stale so that a view shown later reads them again too.
export async function resetAndMarkStale(client: QueryClient, keys: readonly QueryKey[]): Promise<void> {
  await Promise.all(keys.map((queryKey) => client.resetQueries({ queryKey })));
  await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey, refetchType: "none" })));
}

// Every run, newest first, with recording, deleting one and clearing all.
export function usePromptRuns() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: PROMPT_RUNS_QUERY_KEY, queryFn: PromptRunsRepository.getAllRuns });

  const create = useMutation({
    mutationFn: (input: RunInput) => PromptRunsRepository.createRun(input),
    onSuccess: (run) => {
      client.setQueryData<PromptRun[]>(PROMPT_RUNS_QUERY_KEY, (runs) => (runs ? [run, ...runs] : runs));
      return client.invalidateQueries({ queryKey: STATISTICS_QUERY_KEY });
    },
    onError: (error) => console.error("Error creating prompt run:", error),
  });

  const remove = useMutation({
    mutationFn: (id: string) => PromptRunsRepository.deleteRun(id),
    onMutate: async (id) => {
      await client.cancelQueries({ queryKey: PROMPT_RUNS_QUERY_KEY });
      const previous = client.getQueryData<PromptRun[]>(PROMPT_RUNS_QUERY_KEY);
      if (previous) client.setQueryData(PROMPT_RUNS_QUERY_KEY, previous.filter((run) => run.id !== id));
      return { previous };
    },
    onError: (_error, _id, context) => {
      if (context?.previous) client.setQueryData(PROMPT_RUNS_QUERY_KEY, context.previous);
    },
    // A deletion the database refused gives false: the fresh read shows the run again.
    onSettled: () => markStale(client, [PROMPT_RUNS_QUERY_KEY, STATISTICS_QUERY_KEY]),
  });

  const clear = useMutation({
    mutationFn: () => PromptRunsRepository.clearAllRuns(),
    onSuccess: () => client.setQueryData(PROMPT_RUNS_QUERY_KEY, []),
    onSettled: () => resetAndMarkStale(client, [PROMPT_RUNS_QUERY_KEY, STATISTICS_QUERY_KEY]),
  });

  const runs = query.data ?? none;
  return {
    runs,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    createRun: mutationHandle(create),
    deleteRun: mutationHandle(remove),
    clearAllRuns: { mutate: () => clear.mutate(), mutateAsync: () => clear.mutateAsync(), isPending: clear.isPending },
    getRun: (id: string) => runs.find((run) => run.id === id),
    refetch: query.refetch,
  };
}
