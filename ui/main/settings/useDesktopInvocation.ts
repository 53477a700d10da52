// What the desktop does with the invocation's parts, as the core reports it: the
// triggers it runs some shortcuts on instead of the ones asked for (the user
// changed them in the desktop's settings), and how the copy and paste keys
// reach other programs. Asked again while the settings are shown: both
// change outside the page.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../shared/ipc.ts";

export type KeysState = "direct" | "desktop-grant" | "refused" | "unavailable";

const LOOK_EVERY_MS = 5000;

// Keyed by the accelerator as stored; "" when the desktop gave it no keys,
// null while the desktop's shortcut service holds none of ours.
export function useShortcutTriggers() {
  const query = useQuery({
    queryKey: ["desktop", "shortcut-triggers"],
    queryFn: () => invoke<Record<string, string | null>>("get_shortcut_triggers"),
    refetchInterval: LOOK_EVERY_MS,
  });
  return query.data ?? {};
}

export function useKeysState() {
  const query = useQuery({
    queryKey: ["desktop", "keys-state"],
    queryFn: () => invoke<KeysState>("get_keys_state"),
    refetchInterval: LOOK_EVERY_MS,
  });
  return query.data;
}
