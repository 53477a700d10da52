import { useIsMutating, useMutation, useMutationState, useQuery, useQueryClient } from "@tanstack/react-query";
import { DEFAULT_SETTINGS, SettingsStore, type AppSettings, type SettingKey } from "../stores/settings-store.ts";

export const SETTINGS_QUERY_KEY = ["settings"] as const;
// Every caller's saves run under this key, so all switches of a window share one
// pending flag and one error: those of the window's last save of any key.
const UPDATE_KEY = ["settings", "update"] as const;

export interface SettingUpdate {
  key: SettingKey;
  value: unknown;
}

export function useSettings() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: SETTINGS_QUERY_KEY, queryFn: () => SettingsStore.getInstance().getSettings() });
  const mutation = useMutation({
    mutationKey: UPDATE_KEY,
    mutationFn: ({ key, value }: SettingUpdate) => SettingsStore.getInstance().updateSetting(key, value),
    onSuccess: (_result, { key, value }) =>
      client.setQueryData<AppSettings>(SETTINGS_QUERY_KEY, (settings) => ({ ...(settings ?? DEFAULT_SETTINGS), [key]: value })),
  });
  const pending = useIsMutating({ mutationKey: UPDATE_KEY }) > 0;
  const states = useMutationState({ filters: { mutationKey: UPDATE_KEY }, select: (m) => m.state });
  const last = states[states.length - 1];

  return {
    settings: query.data ?? DEFAULT_SETTINGS,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    refetch: query.refetch,
    updateSetting: {
      mutate: mutation.mutate,
      mutateAsync: mutation.mutateAsync,
      isPending: pending,
      isError: last?.status === "error",
      error: last?.status === "error" ? (last.error as unknown) : null,
      isSuccess: last?.status === "success",
    },
  };
}
