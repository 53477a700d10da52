// The envelopes of the page protocol, as they travel between a page and the core.

export type CallArgs = Record<string, unknown>;

export interface Call {
  id: number;
  cmd: string;
  args?: CallArgs;
  bytes?: string; // Base64 of a raw byte payload, sent instead of args
}

export interface ReplyMessage {
  id: number;
  ok?: unknown;
  err?: unknown;
}

export interface ChannelMessage {
  channel: number;
  index: number;
  message: unknown;
}

export interface EventMessage {
  event: string;
  payload: unknown;
  listener: number;
}

export type Incoming =
  | { kind: "reply"; reply: ReplyMessage }
  | { kind: "channel"; push: ChannelMessage }
  | { kind: "event"; push: EventMessage };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isIndex(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

// Sorts one message from the core; anything that fits none of the envelopes is dropped.
export function classify(value: unknown): Incoming | undefined {
  if (!isRecord(value)) return undefined;
  if (isIndex(value.channel) && isIndex(value.index))
    return { kind: "channel", push: { channel: value.channel, index: value.index, message: value.message } };
  if (typeof value.event === "string" && isIndex(value.listener))
    return { kind: "event", push: { event: value.event, payload: value.payload, listener: value.listener } };
  if (isIndex(value.id) && ("ok" in value || "err" in value))
    return { kind: "reply", reply: { id: value.id, ok: value.ok, err: value.err } };
  return undefined;
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

// A failing page handler must not stall the delivery of later messages, so its
// error is reported on its own turn instead of unwinding the dispatch loop.
export function rethrowLater(error: unknown) {
  queueMicrotask(() => {
    throw error;
  });
}
