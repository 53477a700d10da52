// One page's end of the protocol: numbers the calls, matches each reply to its
// call, and routes channel and event pushes to their owners.
import { attach, Channel, deliver } from "./channel.ts";
import type { Call, CallArgs, EventMessage } from "./messages.ts";
import { classify, errorText, rethrowLater } from "./messages.ts";
import type { Transport, TransportFactory } from "./transport.ts";

export type InvokeArgs = CallArgs | Uint8Array | ArrayBuffer;

export interface ShellEvent<T> {
  event: string;
  id: number; // the listener this delivery is for
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  target?: string; // listen to events sent to that window's label only
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: string): void;
}


// On the desktop the listen reply and the first event take different paths and
// may swap; events for a listener id we do not know yet wait here (bounded).
const earlyEventLimit = 64;

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export class Connection {
  #transport: Transport;
  #nextId = 1;
  #pending = new Map<number, Pending>();
  #channels = new Map<number, Channel<unknown>>();
  #listeners = new Map<number, EventHandler<unknown>>();
  #early: EventMessage[] = [];

  constructor(factory: TransportFactory) {
    this.#transport = factory({
      receive: (message) => this.#receive(message),
      fail: (id, error) => this.#settle(id, undefined, error),
      failAll: (error) => {
        const pending = [...this.#pending.keys()];
        for (const id of pending) this.#settle(id, undefined, error);
      },
    });
  }

  invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
    const id = this.#nextId++;
    const call: Call = { id, cmd };
    if (args instanceof Uint8Array) call.bytes = base64(args);
    else if (args instanceof ArrayBuffer) call.bytes = base64(new Uint8Array(args));
    else if (args !== undefined) call.args = args;

    let text: string;
    try {
      text = this.#serialize(call);
    } catch (error) {
      return Promise.reject(`Cannot send ${cmd}: ${errorText(error)}`);
    }
    const reply = new Promise<T>((resolve, reject) => {
      this.#pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    });
    this.#transport.send(call, text);
    return reply;
  }

  async listen<T>(event: string, handler: EventHandler<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
    const args: CallArgs = options.target === undefined ? { event } : { event, target: options.target };
    const id = await this.invoke<number>("plugin:event|listen", args);
    this.#listeners.set(id, handler as EventHandler<unknown>);
    const early = this.#early.filter((push) => push.listener === id);
    if (early.length > 0) {
      this.#early = this.#early.filter((push) => push.listener !== id);
      for (const push of early) this.#dispatchEvent(push);
    }

    let done = false;
    return () => {
      if (done) return Promise.resolve();
      done = true;
      this.#listeners.delete(id);
      return this.invoke<void>("plugin:event|unlisten", { event, eventId: id });
    };
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>("plugin:event|emit", payload === undefined ? { event } : { event, payload });
  }

  emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    const args: CallArgs = payload === undefined ? { target, event } : { target, event, payload };
    return this.invoke<void>("plugin:event|emit_to", args);
  }

  // Channels found among the arguments are registered as the call is written,
  // so that their first message always finds them.
  #serialize(call: Call): string {
    const channels = this.#channels;
    return JSON.stringify(call, function (this: Record<string, unknown>, key: string, value: unknown) {
      const original = this[key];
      if (original instanceof Channel && !channels.has(original.id)) {
        channels.set(original.id, original);
        original[attach](() => channels.delete(original.id));
      }
      return value;
    });
  }

  #settle(id: number, value: unknown, error: string | undefined) {
    const pending = this.#pending.get(id);
    if (!pending) return;
    this.#pending.delete(id);
    if (error === undefined) pending.resolve(value);
    else pending.reject(error);
  }

  #receive(message: unknown) {
    const incoming = classify(message);
    if (!incoming) return;
    switch (incoming.kind) {
      case "reply": {
        const { id, ok, err } = incoming.reply;
        this.#settle(id, ok, err === undefined ? undefined : errorText(err));
        return;
      }
      case "channel": {
        const { channel, index, message: payload } = incoming.push;
        this.#channels.get(channel)?.[deliver](index, payload);
        return;
      }
      case "event": {
        if (this.#listeners.has(incoming.push.listener)) {
          this.#dispatchEvent(incoming.push);
          return;
        }
        this.#early.push(incoming.push);
        if (this.#early.length > earlyEventLimit) this.#early.shift();
        return;
      }
    }
  }

  #dispatchEvent(push: EventMessage) {
    const handler = this.#listeners.get(push.listener);
    if (!handler) return;
    try {
      handler({ event: push.event, id: push.listener, payload: push.payload });
    } catch (error) {
      rethrowLater(error);
    }
  }
}
