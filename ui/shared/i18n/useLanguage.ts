// The language controls' hook (onboarding welcome step, settings page): the
// stored language, applied to the page when read, and the change that stores
// it, switches the page and tells the core (tray and other windows).
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { invoke } from "../ipc.ts";
import i18n, { applyPageLanguage } from "./i18n.ts";
import { LanguageStore } from "./language-store.ts";
import { DEFAULT_LANGUAGE, SUPPORTED_LANGUAGES } from "./languages.ts";

export const LANGUAGE_QUERY_KEY = ["language"] as const;

export function useLanguage() {
  const queryClient = useQueryClient();

  const query = useQuery({
    queryKey: LANGUAGE_QUERY_KEY,
    queryFn: async () => {
      const language = await LanguageStore.getInstance().getLanguage();
      await applyPageLanguage(language);
      return language;
    },
  });

  // Each step waits for the one before; a failing step leaves the later ones
  // undone (a failed core call keeps the stored choice and the page language).
  const changeLanguage = useMutation({
    mutationFn: async (language: string) => {
      await LanguageStore.getInstance().setLanguage(language);
      await i18n.changeLanguage(language);
      await invoke<null>("set_i18n_language", { language });
      queryClient.setQueryData(LANGUAGE_QUERY_KEY, language);
    },
  });

  return {
    language: query.data ?? DEFAULT_LANGUAGE,
    supportedLanguages: SUPPORTED_LANGUAGES,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    changeLanguage,
  };
}
