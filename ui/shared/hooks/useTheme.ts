import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { DEFAULT_THEME, THEME_CHANGED_EVENT, ThemeStore, type Theme, type ThemeChangedPayload } from "../stores/theme-store.ts";
import { useShellEvent } from "./useShellEvent.ts";
import { mutationHandle } from "./mutation-handle.ts";

export const THEME_QUERY_KEY = ["theme"] as const;

export function useTheme() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: THEME_QUERY_KEY, queryFn: () => ThemeStore.getInstance().getTheme() });
  const mutation = useMutation({
    mutationFn: (theme: Theme) => ThemeStore.getInstance().setTheme(theme),
    onSuccess: (_result, theme) => client.setQueryData(THEME_QUERY_KEY, theme),
  });

  // A theme chosen in any window, this one included.
  useShellEvent<Partial<ThemeChangedPayload> | null>(THEME_CHANGED_EVENT, (event) => {
    const theme = event.payload?.theme;
    if (typeof theme === "string" && theme !== "") client.setQueryData(THEME_QUERY_KEY, theme);
  });

  return {
    theme: query.data ?? DEFAULT_THEME,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    refetch: query.refetch,
    setTheme: mutationHandle(mutation),
  };
}
