import { useQuery } from "@tanstack/react-query";
import { fetchModelEndpoints } from "./openrouter-catalogue.ts";

export const MODEL_ENDPOINTS_STALE_MS = 5 * 60 * 1000;
export const MODEL_ENDPOINTS_GC_MS = 30 * 60 * 1000;

export const modelEndpointsQueryKey = (modelId: string) => ["model-endpoints", modelId] as const;

// Idle, with no data, unless enabled for an id of the form author/slug.
export function useModelEndpoints(modelId: string, enabled: boolean) {
  return useQuery({
    queryKey: modelEndpointsQueryKey(modelId),
    queryFn: () => fetchModelEndpoints(modelId),
    enabled: enabled && modelId !== "" && modelId.includes("/"),
    staleTime: MODEL_ENDPOINTS_STALE_MS,
    gcTime: MODEL_ENDPOINTS_GC_MS,
  });
}
