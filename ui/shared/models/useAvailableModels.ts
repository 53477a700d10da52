import { useMemo } from "react";
import { useConfiguredProviders } from "../hooks/useConfiguredProviders.ts";
import { OPENAI_MODELS, type ModelOption } from "./model-options.ts";
import { useOpenRouterModels } from "./useOpenRouterModels.ts";

// The models of the providers with a stored key: OpenAI's rows, then the loaded
// OpenRouter list.
export function useAvailableModels(): { models: ModelOption[]; isLoading: boolean } {
  const { hasOpenAI, hasOpenRouter, isLoading: keysLoading } = useConfiguredProviders();
  const catalogue = useOpenRouterModels();
  const openRouter = catalogue.data;
  const models = useMemo(
    () => [...(hasOpenAI ? OPENAI_MODELS : []), ...(hasOpenRouter && openRouter ? openRouter : [])],
    [hasOpenAI, hasOpenRouter, openRouter],
  );
  return { models, isLoading: keysLoading || catalogue.isLoading };
}
