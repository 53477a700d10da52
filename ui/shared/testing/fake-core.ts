// A core for the service modules' tests: a real Connection whose transport
// records each call as it goes over the wire and answers it from the test's
// script, with listeners and event pushes handled as the core handles them.
import { Connection } from "../ipc/connection.ts";
import type { Call } from "../ipc/messages.ts";
import type { TransportSink } from "../ipc/transport.ts";

export interface SentCall {
  cmd: string;
  args?: Record<string, unknown>;
}

// Returns the ok value, or a promise of it; throwing (or rejecting with) a text
// makes the call fail with it.
export type Script = (cmd: string, args: Record<string, unknown>) => unknown;

export class FakeCore {
  readonly calls: SentCall[] = [];
  script: Script = () => null;
  readonly connection: Connection;
  #sink!: TransportSink;
  #nextListener = 1;
  #listeners = new Map<number, string>();

  constructor() {
    this.connection = new Connection((sink) => {
      this.#sink = sink;
      return { send: (_call, text) => this.#answer(JSON.parse(text) as Call) };
    });
  }

  reset() {
    this.calls.length = 0;
    this.script = () => null;
  }

  // Pushes an event to every listener of that name, as the core's emit does.
  emit(event: string, payload: unknown) {
    for (const [listener, name] of this.#listeners)
      if (name === event) this.#sink.receive({ event, payload, listener });
  }

  listenerCount(event: string): number {
    return [...this.#listeners.values()].filter((name) => name === event).length;
  }

  #answer(call: Call) {
    const sent: SentCall = call.args === undefined ? { cmd: call.cmd } : { cmd: call.cmd, args: call.args };
    this.calls.push(sent);
    const args = call.args ?? {};
    queueMicrotask(() => {
      if (call.cmd === "plugin:event|listen") {
        const listener = this.#nextListener++;
        this.#listeners.set(listener, String(args.event));
        this.#sink.receive({ id: call.id, ok: listener });
        return;
      }
      if (call.cmd === "plugin:event|unlisten") {
        this.#listeners.delete(Number(args.eventId));
        this.#sink.receive({ id: call.id, ok: null });
        return;
      }
      const fail = (error: unknown) => this.#sink.receive({ id: call.id, err: String(error) });
      let result: unknown;
      try {
        result = this.script(call.cmd, args);
      } catch (error) {
        fail(error);
        return;
      }
      // A promise holds the answer back until it settles.
      if (result instanceof Promise) result.then((ok: unknown) => this.#sink.receive({ id: call.id, ok: ok ?? null }), fail);
      else this.#sink.receive({ id: call.id, ok: result ?? null });
    });
  }
}

export const core = new FakeCore();

// The module that replaces ../ipc.ts in a test: vi.mock("../ipc.ts", () => import("./testing/fake-core.ts").then((m) => m.ipcModule()))
export function ipcModule() {
  return {
    invoke: core.connection.invoke.bind(core.connection),
    listen: core.connection.listen.bind(core.connection),
    emit: core.connection.emit.bind(core.connection),
    emitTo: core.connection.emitTo.bind(core.connection),
  };
}
