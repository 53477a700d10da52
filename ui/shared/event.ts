// Events between the core and the windows, and among the windows.
import { listen, type EventHandler, type ListenOptions, type UnlistenFn } from "./ipc.ts";

export { emit, emitTo, listen } from "./ipc.ts";
export type { EventHandler, ListenOptions, ShellEvent, UnlistenFn } from "./ipc.ts";

// The handler runs for the first delivery only; the listener is then dropped.
export async function once<T>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  const drop = () => {
    // The page stops delivering at once; a failed unlisten call only leaves a
    // listener behind in the core whose pushes are ignored.
    unlisten?.().catch(() => undefined);
  };
  unlisten = await listen<T>(
    event,
    (delivery) => {
      if (fired) return;
      fired = true;
      drop();
      handler(delivery);
    },
    options,
  );
  // An event that overtook the listen reply is delivered before listen resolves.
  if (fired) drop();
  return unlisten;
}
