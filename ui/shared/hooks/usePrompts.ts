import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { PromptsRepository, type Prompt } from "../db/prompts-repository.ts";
import { mutationHandle } from "./mutation-handle.ts";

export const PROMPTS_QUERY_KEY = ["prompts"] as const;
const none: Prompt[] = [];

export interface PromptUpdate {
  id: string;
  updates: Partial<Prompt>;
}

// List order: position, then creation time.
export function sortPrompts(prompts: readonly Prompt[]): Prompt[] {
  return [...prompts].sort((a, b) => a.order - b.order || a.createdAt - b.createdAt);
}

interface Rollback {
  previous: Prompt[] | undefined;
}

// Stops reads under way (they would overwrite the change) and writes the
// changed list; gives what to put back when the write fails.
async function changeOptimistically(client: QueryClient, change: (prompts: Prompt[]) => Prompt[]): Promise<Rollback> {
  await client.cancelQueries({ queryKey: PROMPTS_QUERY_KEY });
  const previous = client.getQueryData<Prompt[]>(PROMPTS_QUERY_KEY);
  if (previous) client.setQueryData(PROMPTS_QUERY_KEY, sortPrompts(change(previous)));
  return { previous };
}

function rollBack(client: QueryClient, context: Rollback | undefined) {
  if (context?.previous) client.setQueryData(PROMPTS_QUERY_KEY, context.previous);
}

// The user's prompts in list order; empty while loading and when the table
// cannot be read. Edits and deletions show at once and are undone when the
// database refuses them; every change ends with a fresh read of the list.
export function usePrompts() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: PROMPTS_QUERY_KEY, queryFn: PromptsRepository.getAllPrompts });
  const refresh = () => client.invalidateQueries({ queryKey: PROMPTS_QUERY_KEY });

  const create = useMutation({
    mutationFn: (input: Partial<Prompt>) => PromptsRepository.createPrompt(input),
    onSuccess: (created) => {
      client.setQueryData<Prompt[]>(PROMPTS_QUERY_KEY, (prompts) => sortPrompts([...(prompts ?? []), created]));
      return refresh();
    },
    // A refused shortcut fails the call after the row is written: the list is
    // read again so that the stored prompt shows.
    onError: (error) => {
      console.error("Error creating prompt:", error);
      return refresh();
    },
  });

  const update = useMutation({
    mutationFn: ({ id, updates }: PromptUpdate) => PromptsRepository.updatePrompt(id, updates),
    onMutate: ({ id, updates }) =>
      changeOptimistically(client, (prompts) =>
        prompts.map((prompt) => (prompt.id === id ? { ...prompt, ...updates, updatedAt: Date.now() } : prompt)),
      ),
    onSuccess: (record) => {
      if (!record) return;
      client.setQueryData<Prompt[]>(PROMPTS_QUERY_KEY, (prompts) =>
        prompts ? sortPrompts(prompts.map((prompt) => (prompt.id === record.id ? record : prompt))) : prompts,
      );
    },
    onError: (_error, _variables, context) => rollBack(client, context),
    onSettled: refresh,
  });

  const remove = useMutation({
    mutationFn: (id: string) => PromptsRepository.deletePrompt(id),
    onMutate: (id) => changeOptimistically(client, (prompts) => prompts.filter((prompt) => prompt.id !== id)),
    onError: (_error, _id, context) => rollBack(client, context),
    onSettled: refresh,
  });

  const reorder = useMutation({
    mutationFn: (ids: string[]) => PromptsRepository.reorderPrompts(ids),
    onSuccess: (prompts) => {
      client.setQueryData(PROMPTS_QUERY_KEY, sortPrompts(prompts));
      return refresh();
    },
  });

  const prompts = query.data ?? none;
  return {
    prompts,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    createPrompt: mutationHandle(create),
    updatePrompt: mutationHandle(update),
    deletePrompt: mutationHandle(remove),
    reorderPrompts: mutationHandle(reorder),
    getPrompt: (id: string) => prompts.find((prompt) => prompt.id === id),
    refetch: query.refetch,
  };
}
