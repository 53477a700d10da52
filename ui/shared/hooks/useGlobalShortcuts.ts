import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { GlobalShortcutStore } from "../stores/global-shortcut-store.ts";
import { mutationHandle } from "./mutation-handle.ts";

export const GLOBAL_SHORTCUT_QUERY_KEY = ["global-shortcut"] as const;
export const GLOBAL_CLIPBOARD_SHORTCUT_QUERY_KEY = ["global-shortcut-clipboard"] as const;

// The stored global shortcuts (null when none is set or while loading) and
// their updates; an update that succeeded reads the file again, a failed one
// leaves the cached value as it was.
export function useGlobalShortcuts() {
  const client = useQueryClient();
  const store = GlobalShortcutStore.getInstance();
  const shortcut = useQuery({ queryKey: GLOBAL_SHORTCUT_QUERY_KEY, queryFn: () => store.getShortcut() });
  const clipboard = useQuery({ queryKey: GLOBAL_CLIPBOARD_SHORTCUT_QUERY_KEY, queryFn: () => store.getClipboardShortcut() });
  const updateShortcut = useMutation({
    mutationFn: (text: string | null) => store.setShortcut(text),
    onSuccess: () => client.invalidateQueries({ queryKey: GLOBAL_SHORTCUT_QUERY_KEY }),
  });
  const updateClipboardShortcut = useMutation({
    mutationFn: (text: string | null) => store.setClipboardShortcut(text),
    onSuccess: () => client.invalidateQueries({ queryKey: GLOBAL_CLIPBOARD_SHORTCUT_QUERY_KEY }),
  });
  return {
    shortcut: shortcut.data ?? null,
    clipboardShortcut: clipboard.data ?? null,
    isLoading: shortcut.isLoading,
    isLoadingClipboardShortcut: clipboard.isLoading,
    isError: shortcut.isError,
    isClipboardShortcutError: clipboard.isError,
    error: shortcut.error,
    clipboardShortcutError: clipboard.error,
    updateShortcut: mutationHandle(updateShortcut),
    updateClipboardShortcut: mutationHandle(updateClipboardShortcut),
  };
}
