import { useQuery } from "@tanstack/react-query";
import { PromptsRepository, type Prompt } from "../db/prompts-repository.ts";

export const PROMPTS_QUERY_KEY = ["prompts"] as const;
const none: Prompt[] = [];

// The user's prompts in list order; empty while loading and when the table cannot be read.
export function usePrompts() {
  const query = useQuery({ queryKey: PROMPTS_QUERY_KEY, queryFn: PromptsRepository.getAllPrompts });
  const prompts = query.data ?? none;
  return {
    prompts,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    refetch: query.refetch,
    getPrompt: (id: string) => prompts.find((prompt) => prompt.id === id),
  };
}
