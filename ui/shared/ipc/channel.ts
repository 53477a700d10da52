// A per-request channel: the page picks the id, passes the channel as a call
// argument, and the core streams indexed messages back on it.

import { rethrowLater } from "./messages.ts";

let nextChannelId = 1;

// Used by the connection to hand over a pushed message and to learn how to
// drop the channel again; not part of the page API.
export const deliver = Symbol("deliver");
export const attach = Symbol("attach");

export class Channel<T = unknown> {
  readonly id: number;
  #next = 0;
  #ahead = new Map<number, T>(); // arrived before an earlier index
  #waiting: T[] = []; // in order, but no handler yet
  #handler: ((message: T) => void) | undefined;
  #detach: (() => void)[] = [];
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.#handler = onmessage;
  }

  get onmessage(): ((message: T) => void) | undefined {
    return this.#handler;
  }

  set onmessage(handler: ((message: T) => void) | undefined) {
    this.#handler = handler;
    if (!handler) return;
    const waiting = this.#waiting;
    this.#waiting = [];
    for (const message of waiting) this.#dispatch(message);
  }

  // The page reads no more from this channel; later messages are dropped.
  close() {
    this.#closed = true;
    this.#handler = undefined;
    this.#waiting = [];
    this.#ahead.clear();
    const detach = this.#detach;
    this.#detach = [];
    for (const drop of detach) drop();
  }

  [attach](drop: () => void) {
    if (this.#closed) {
      drop();
      return;
    }
    this.#detach.push(drop);
  }

  [deliver](index: number, message: T) {
    if (this.#closed || index < this.#next || this.#ahead.has(index)) return;
    this.#ahead.set(index, message);
    for (;;) {
      if (!this.#ahead.has(this.#next)) return;
      const next = this.#ahead.get(this.#next) as T;
      this.#ahead.delete(this.#next);
      this.#next++;
      this.#dispatch(next);
    }
  }

  #dispatch(message: T) {
    if (!this.#handler) {
      this.#waiting.push(message);
      return;
    }
    try {
      this.#handler(message);
    } catch (error) {
      rethrowLater(error);
    }
  }

  toJSON() {
    return { __channel__: this.id };
  }
}
