// Every payload for the prompt window reaches the handler once: the one left
// in the core's slot when the page starts (a restarted window), and each one
// announced with "open_prompt". A payload that came with the event is also
// taken out of the slot, so a window restarted later never runs it again.
import { useEffect, useRef } from "react";
import { invoke, listen } from "../../shared/ipc.ts";

export interface PromptPayload {
  prompt_id: string;
  source: string;
  content: string;
  content_source?: string;
  minimal_mode?: boolean;
}

export function usePendingPrompt(handler: (payload: PromptPayload) => void) {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let active = true;
    let eventSeen = false;
    let unlisten: (() => Promise<void>) | undefined;

    invoke<PromptPayload | null>("take_pending_prompt").then(
      (payload) => {
        // An event that came first carried this payload (or a newer one).
        if (!active || eventSeen || !payload) return;
        console.log("Took pending prompt", payload);
        latest.current(payload);
      },
      (error: unknown) => console.error("Failed to take pending prompt:", error),
    );

    listen<PromptPayload>("open_prompt", (event) => {
      if (!active) return;
      eventSeen = true;
      console.log("Received open_prompt event", event.payload);
      invoke("take_pending_prompt").catch(() => undefined);
      latest.current(event.payload);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop().catch(() => undefined);
      },
      (error: unknown) => console.error("Failed to listen for open_prompt:", error),
    );

    return () => {
      active = false;
      unlisten?.().catch(() => undefined);
    };
  }, []);
}
