import { useEffect, useEffectEvent } from "react";
import { listen, type ShellEvent } from "../event.ts";

// Listens to a named event for as long as the component is mounted; a listener
// that arrives after the unmount is dropped at once.
export function useShellEvent<T>(name: string, handler: (event: ShellEvent<T>) => void) {
  const onEvent = useEffectEvent(handler);
  useEffect(() => {
    let active = true;
    let unlisten: (() => Promise<void>) | undefined;
    listen<T>(name, (event) => onEvent(event)).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop().catch(() => undefined);
      },
      (error: unknown) => console.warn(`Failed to listen for ${name}:`, error),
    );
    return () => {
      active = false;
      unlisten?.().catch(() => undefined);
    };
  }, [name]);
}
