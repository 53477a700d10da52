import { useQueries } from "@tanstack/react-query";
import { API_KEY_PROVIDERS, apiKeyQueryKey, getApiKey } from "../settings/api-keys.ts";

// Which providers have a stored key; follows the cached key reads of the page.
export function useConfiguredProviders() {
  const keys = useQueries({
    queries: API_KEY_PROVIDERS.map((provider) => ({ queryKey: apiKeyQueryKey(provider), queryFn: () => getApiKey(provider) })),
  });
  const configuredProviders = API_KEY_PROVIDERS.filter((_provider, i) => {
    const key = keys[i]?.data;
    return typeof key === "string" && key !== "";
  });
  const hasOpenAI = configuredProviders.includes("openai");
  const hasOpenRouter = configuredProviders.includes("openrouter");
  return {
    hasOpenAI,
    hasOpenRouter,
    hasAnyApiKey: hasOpenAI || hasOpenRouter,
    isLoading: keys.some((key) => key.isLoading),
    configuredProviders,
  };
}
