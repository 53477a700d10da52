import { useQuery } from "@tanstack/react-query";
import { GlobalShortcutStore } from "../stores/global-shortcut-store.ts";

export const GLOBAL_SHORTCUT_QUERY_KEY = ["global-shortcut"] as const;
export const GLOBAL_CLIPBOARD_SHORTCUT_QUERY_KEY = ["global-shortcut-clipboard"] as const;

// The stored global shortcuts; null when none is set or while loading.
export function useGlobalShortcuts() {
  const store = GlobalShortcutStore.getInstance();
  const shortcut = useQuery({ queryKey: GLOBAL_SHORTCUT_QUERY_KEY, queryFn: () => store.getShortcut() });
  const clipboard = useQuery({ queryKey: GLOBAL_CLIPBOARD_SHORTCUT_QUERY_KEY, queryFn: () => store.getClipboardShortcut() });
  return {
    shortcut: shortcut.data ?? null,
    clipboardShortcut: clipboard.data ?? null,
    isLoading: shortcut.isLoading,
    isLoadingClipboardShortcut: clipboard.isLoading,
    isError: shortcut.isError,
    isClipboardShortcutError: clipboard.isError,
    error: shortcut.error,
    clipboardShortcutError: clipboard.error,
  };
}
