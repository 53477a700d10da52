import type { UseMutationResult } from "@tanstack/react-query";

// What a settings hook hands its callers of a change: start it, and its state.
export function mutationHandle<TData, TVariables>(mutation: UseMutationResult<TData, Error, TVariables>) {
  return {
    mutate: mutation.mutate,
    mutateAsync: mutation.mutateAsync,
    isPending: mutation.isPending,
    isError: mutation.isError,
    error: mutation.error,
    isSuccess: mutation.isSuccess,
  };
}
