import { useQuery } from "@tanstack/react-query";
import { fetchOpenRouterModels } from "./openrouter-catalogue.ts";

export const OPENROUTER_MODELS_QUERY_KEY = ["openrouter-models"] as const;
export const OPENROUTER_MODELS_STALE_MS = 60 * 60 * 1000;
export const OPENROUTER_MODELS_GC_MS = 24 * 60 * 60 * 1000;

// Fetched whether or not an OpenRouter key is stored, at most once an hour per window.
export function useOpenRouterModels() {
  return useQuery({
    queryKey: OPENROUTER_MODELS_QUERY_KEY,
    queryFn: fetchOpenRouterModels,
    staleTime: OPENROUTER_MODELS_STALE_MS,
    gcTime: OPENROUTER_MODELS_GC_MS,
  });
}
