import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiKeyQueryKey, getApiKey, removeApiKey, setApiKey, type ApiKeyProvider } from "../settings/api-keys.ts";

// One provider's stored key with its save and delete; a failed change keeps the
// cached key and hands the error to the caller.
export function useApiKey({ provider }: { provider: ApiKeyProvider }) {
  const client = useQueryClient();
  const queryKey = apiKeyQueryKey(provider);
  const query = useQuery({ queryKey, queryFn: () => getApiKey(provider) });
  const save = useMutation({
    mutationFn: (apiKey: string) => setApiKey({ provider, apiKey }),
    onSuccess: (_result, apiKey) => client.setQueryData(queryKey, apiKey),
  });
  const remove = useMutation({
    mutationFn: () => removeApiKey(provider),
    onSuccess: () => client.setQueryData(queryKey, null),
  });
  return {
    apiKey: query.data ?? null,
    isLoading: query.isLoading,
    error: query.error,
    saveApiKey: save.mutateAsync,
    isSavingApiKey: save.isPending,
    deleteApiKey: () => remove.mutateAsync(),
    isDeletingApiKey: remove.isPending,
  };
}
