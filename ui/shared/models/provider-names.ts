import type { ApiKeyProvider } from "../settings/api-keys.ts";

// The providers' own names: fixed texts, shown the same in every language.
export const PROVIDER_DISPLAY_NAMES: Readonly<Record<ApiKeyProvider, string>> = Object.freeze({
  openai: "OpenAI",
  openrouter: "OpenRouter",
});
