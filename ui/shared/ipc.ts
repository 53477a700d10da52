// The pages' side of the core's commands, channels and events. Page code uses
// only these functions; which transport carries them is decided here.
import { Connection } from "./ipc/connection.ts";
import type { EventHandler, InvokeArgs, ListenOptions, UnlistenFn } from "./ipc/connection.ts";
import { defaultTransport } from "./ipc/transport.ts";

export { Channel } from "./ipc/channel.ts";
export type { EventHandler, InvokeArgs, ListenOptions, ShellEvent, UnlistenFn } from "./ipc/connection.ts";

let connection: Connection | undefined;

function current(): Connection {
  connection ??= new Connection(defaultTransport());
  return connection;
}

// Resolves with the command's value; rejects with the core's error text.
export function invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  return current().invoke<T>(cmd, args);
}

export function listen<T>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
  return current().listen<T>(event, handler, options);
}

// To every window.
export function emit(event: string, payload?: unknown): Promise<void> {
  return current().emit(event, payload);
}

// To the window with that label only.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return current().emitTo(target, event, payload);
}
