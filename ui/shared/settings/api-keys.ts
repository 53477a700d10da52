// The providers' API keys live only in the OS credential store, one entry per
// provider under the account "morvantix"; they never reach a file or a log.
import { deletePassword, getPassword, setPassword } from "../keyring.ts";

export type ApiKeyProvider = "openai" | "openrouter";

export const API_KEY_PROVIDERS: readonly ApiKeyProvider[] = ["openai", "openrouter"];
export const KEYRING_ACCOUNT = "morvantix";

export const apiKeyQueryKey = (provider: ApiKeyProvider) => ["apiKey", provider] as const;

// A key that cannot be read counts as absent.
export async function getApiKey(provider: ApiKeyProvider): Promise<string | null> {
  try {
    return await getPassword(provider, KEYRING_ACCOUNT);
  } catch {
    return null;
  }
}

// Stores the key exactly as typed, replacing any earlier one.
export async function setApiKey({ provider, apiKey }: { provider: ApiKeyProvider; apiKey: string }): Promise<void> {
  try {
    await setPassword(provider, KEYRING_ACCOUNT, apiKey);
  } catch (error) {
    console.error("Error saving API Key", error);
    throw error;
  }
}

// Fails when the credential store refuses; the page's cached key reads are left alone.
export function removeApiKey(provider: ApiKeyProvider): Promise<void> {
  return deletePassword(provider, KEYRING_ACCOUNT);
}
