// The core's notice for the invocation that opened the window (given once a
// session: the desktop sends no keys for us, so the text is what the user
// copied). Asked for with each payload shown in the window; a later payload
// without one clears it.
import { useCallback, useState } from "react";
import { invoke } from "../../shared/ipc.ts";
import type { PromptPayload } from "./usePendingPrompt.ts";

export type InvocationNotice = "keys-unavailable";

export function useInvocationNotice() {
  const [notice, setNotice] = useState<InvocationNotice | null>(null);
  const onPayload = useCallback((payload: PromptPayload) => {
    // Minimal mode shows no window: the notice waits for one that does.
    if (payload.minimal_mode) return;
    invoke<string | null>("take_invocation_notice").then(
      (taken) => setNotice(taken === "keys-unavailable" ? taken : null),
      (error: unknown) => console.error("Failed to take the invocation notice:", error),
    );
  }, []);
  return { notice, onPayload };
}
