import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { DEFAULT_LOADING_COLOR, LoadingColorStore, type LoadingColorConfig } from "../stores/loading-color-store.ts";
import { mutationHandle } from "./mutation-handle.ts";

export const LOADING_COLOR_QUERY_KEY = ["loading-color"] as const;

export function useLoadingColor() {
  const client = useQueryClient();
  const query = useQuery({ queryKey: LOADING_COLOR_QUERY_KEY, queryFn: () => LoadingColorStore.getInstance().getConfig() });
  const mutation = useMutation({
    mutationFn: (config: LoadingColorConfig) => LoadingColorStore.getInstance().setConfig(config),
    onSuccess: (_result, config) => client.setQueryData(LOADING_COLOR_QUERY_KEY, config),
  });

  // Changes from other windows arrive as the store service's notification.
  useEffect(() => {
    let active = true;
    let unsubscribe: (() => Promise<void>) | undefined;
    LoadingColorStore.getInstance()
      .onConfigChange((config) => {
        if (active) client.setQueryData(LOADING_COLOR_QUERY_KEY, config);
      })
      .then(
        (stop) => {
          if (active) unsubscribe = stop;
          else stop().catch(() => undefined);
        },
        (error: unknown) => console.warn("Failed to follow loading colour changes:", error),
      );
    return () => {
      active = false;
      unsubscribe?.().catch(() => undefined);
    };
  }, [client]);

  return {
    config: query.data ?? DEFAULT_LOADING_COLOR,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
    refetch: query.refetch,
    setConfig: mutationHandle(mutation),
  };
}
