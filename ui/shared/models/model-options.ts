import type { ApiKeyProvider } from "../settings/api-keys.ts";

// One choosable model: `name` is the id sent to the provider.
export interface ModelOption {
  label: string;
  name: string;
  provider: ApiKeyProvider;
}

// The first row is the fallback model of the whole program.
export const OPENAI_MODELS: readonly ModelOption[] = Object.freeze([
  { label: "GPT-5.2", name: "gpt-5.2", provider: "openai" },
  { label: "GPT-5.1", name: "gpt-5.1", provider: "openai" },
  { label: "GPT-5", name: "gpt-5", provider: "openai" },
  { label: "GPT-5 mini", name: "gpt-5-mini", provider: "openai" },
  { label: "GPT-5 nano", name: "gpt-5-nano", provider: "openai" },
  { label: "GPT-4.1", name: "gpt-4.1", provider: "openai" },
]);

export const FALLBACK_MODEL: ModelOption = OPENAI_MODELS[0] as ModelOption;

// Always leads the OpenRouter list.
export const OPENROUTER_AUTO_MODEL: ModelOption = Object.freeze({
  label: "Auto (recommended)",
  name: "openrouter/auto",
  provider: "openrouter",
});

// The text a model search matches: what the user sees and the id sent to the provider.
export const modelSearchText = (model: ModelOption): string => `${model.label} ${model.name}`;
