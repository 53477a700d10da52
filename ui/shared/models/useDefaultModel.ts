import { useConfiguredProviders } from "../hooks/useConfiguredProviders.ts";
import { FALLBACK_MODEL, type ModelOption } from "./model-options.ts";
import { useOpenRouterModels } from "./useOpenRouterModels.ts";

// The model a new prompt starts with: OpenAI's first model while an OpenAI key
// is stored, else the head of a loaded OpenRouter list (its Auto entry), else
// OpenAI's first model again.
export function useDefaultModel(): { defaultModel: ModelOption; isLoading: boolean } {
  const { hasOpenAI, hasOpenRouter, isLoading: keysLoading } = useConfiguredProviders();
  const catalogue = useOpenRouterModels();
  const head = catalogue.data?.[0];
  const defaultModel = !hasOpenAI && hasOpenRouter && head ? head : FALLBACK_MODEL;
  return { defaultModel, isLoading: keysLoading || (hasOpenRouter && catalogue.isLoading) };
}
