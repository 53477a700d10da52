import type { UseMutationResult } from "@tanstack/react-query";

// What a hook hands its callers of a change: start it, and its state.
export function mutationHandle<TData, TVariables, TContext>(mutation: UseMutationResult<TData, Error, TVariables, TContext>) {
  return {
    mutate: mutation.mutate,
    mutateAsync: mutation.mutateAsync,
    isPending: mutation.isPending,
    isError: mutation.isError,
    error: mutation.error,
    isSuccess: mutation.isSuccess,
  };
}
