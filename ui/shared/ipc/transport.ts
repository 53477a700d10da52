// The two carriers of the protocol: the desktop web view's page channel with
// pushes evaluated into the page, and the WebSocket bridge of the headless core.
import type { Call } from "./messages.ts";
import { errorText } from "./messages.ts";

export interface TransportSink {
  receive(message: unknown): void; // a reply or a push
  fail(id: number, error: string): void; // a call that got no reply
  failAll(error: string): void; // every call still waiting
}

export interface Transport {
  send(call: Call, text: string): void;
}

export type TransportFactory = (sink: TransportSink) => Transport;

export interface PushTarget {
  push(message: unknown): void;
}

// Placed by the desktop shell in the top frame of its own pages only: sends one
// call's text and calls `done` once, with the reply's text or an error.
export type CallFunction = (text: string, done: (reply: string | null, error: string | null) => void) => void;

declare global {
  interface Window {
    __MORVANTIX_IPC__?: PushTarget;
    __MORVANTIX_CALL__?: CallFunction;
  }
}

function member(message: unknown, name: "id" | "err"): unknown {
  return typeof message === "object" && message !== null ? (message as Record<string, unknown>)[name] : undefined;
}

// The answer to one call. A reply that does not carry the call's id (the core
// could not read the call) still settles it, with the core's error text.
function settle(sink: TransportSink, call: Call, reply: string | null, error: string | null) {
  if (reply === null) {
    sink.fail(call.id, `IPC request for ${call.cmd} failed: ${error ?? "no answer"}`);
    return;
  }
  let message: unknown;
  try {
    message = JSON.parse(reply);
  } catch {
    sink.fail(call.id, `IPC reply for ${call.cmd} is not JSON`);
    return;
  }
  if (member(message, "id") === call.id) {
    sink.receive(message);
    return;
  }
  const err = member(message, "err");
  sink.fail(call.id, err === undefined ? `IPC reply for ${call.cmd} carries no id` : errorText(err));
}

export function desktopTransport(host: Window = window): TransportFactory {
  return (sink) => {
    host.__MORVANTIX_IPC__ = {
      // The desktop shell hands each message over as its JSON text; an object is taken as it is.
      push(message: unknown) {
        if (typeof message !== "string") {
          sink.receive(message);
          return;
        }
        try {
          sink.receive(JSON.parse(message));
        } catch {
          // Not a message of ours.
        }
      },
    };
    return {
      send(call, text) {
        const post = host.__MORVANTIX_CALL__;
        if (typeof post !== "function") {
          sink.fail(call.id, `IPC request for ${call.cmd} failed: no page channel in this frame`);
          return;
        }
        try {
          post(text, (reply, error) => settle(sink, call, reply, error));
        } catch (error) {
          sink.fail(call.id, `IPC request for ${call.cmd} failed: ${errorText(error)}`);
        }
      },
    };
  };
}

type SocketConstructor = new (url: string) => WebSocket;

const closedText = "Bridge connection closed";

export function bridgeTransport(url: string, Socket: SocketConstructor = WebSocket): TransportFactory {
  return (sink) => {
    let socket: WebSocket | undefined;
    let open = false;
    let closed = false;
    // Calls made before the socket opens, sent in order once it does.
    let queued: string[] = [];

    function connect() {
      const ws = new Socket(url);
      ws.onopen = () => {
        open = true;
        const pending = queued;
        queued = [];
        for (const text of pending) ws.send(text);
      };
      ws.onmessage = (event: MessageEvent) => {
        if (typeof event.data !== "string") return;
        try {
          sink.receive(JSON.parse(event.data));
        } catch {
          // Not a message of ours.
        }
      };
      ws.onclose = () => {
        open = false;
        closed = true;
        queued = [];
        sink.failAll(closedText);
      };
      return ws;
    }

    return {
      send(call, text) {
        if (closed) {
          sink.fail(call.id, closedText);
          return;
        }
        if (open && socket) {
          socket.send(text);
          return;
        }
        queued.push(text);
        socket ??= connect();
      },
    };
  };
}

// The window label a page speaks for: ?label= on its URL, else the window of its page.
export function pageLabel(where: Pick<Location, "pathname" | "search">): string {
  const given = new URLSearchParams(where.search).get("label");
  if (given) return given;
  const page = where.pathname.replace(/\/+$/, "").replace(/^.*\//, "").replace(/\.html$/, "");
  if (page === "prompt" || page === "minimal-indicator") return page;
  return "main";
}

// The bridge lets in only who holds its start token: whoever opened the page
// gave it as ?token= on the page's URL, and the page passes it on.
export function bridgeUrl(where: Pick<Location, "host" | "protocol" | "pathname" | "search">): string {
  const scheme = where.protocol === "https:" ? "wss:" : "ws:";
  const token = new URLSearchParams(where.search).get("token") ?? "";
  return `${scheme}//${where.host}/__bridge?label=${encodeURIComponent(pageLabel(where))}&token=${encodeURIComponent(token)}`;
}

export function defaultTransport(): TransportFactory {
  if (location.protocol === "app:") return desktopTransport();
  return bridgeTransport(bridgeUrl(location));
}
