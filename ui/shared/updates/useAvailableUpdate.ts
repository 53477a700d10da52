import { useEffect, useState } from "react";
import { updateStateStore, type UpdateInfo } from "../update-state.ts";

// The prompt window's view of the stored update, following every change of it.
export function useAvailableUpdate() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    void (async () => {
      try {
        const stored = await updateStateStore.getAvailableUpdate();
        if (!active) return;
        setUpdate(stored);
        setIsLoading(false);
        const stop = await updateStateStore.onUpdate((next) => setUpdate(next));
        if (active) unlisten = stop;
        else stop();
      } catch {
        if (active) setIsLoading(false);
      }
    })();
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
  return { update, isLoading };
}
