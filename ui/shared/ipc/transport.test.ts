import { describe, expect, it } from "vitest";
import { Connection } from "./connection.ts";
import { bridgeTransport, bridgeUrl, desktopTransport, pageLabel } from "./transport.ts";

class FakeSocket {
  static last: FakeSocket | undefined;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.onopen?.();
  }
  reply(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

function bridge() {
  FakeSocket.last = undefined;
  const connection = new Connection(
    bridgeTransport("ws://127.0.0.1:9/__bridge?label=main", FakeSocket as unknown as new (url: string) => WebSocket),
  );
  return connection;
}

describe("bridge transport", () => {
  it("connects on the first call and sends queued calls in order once open", async () => {
    const connection = bridge();
    expect(FakeSocket.last).toBeUndefined();
    const version = connection.invoke<string>("plugin:app|version");
    const other = connection.invoke<number>("other", { n: 1 });
    const socket = FakeSocket.last!;
    expect(socket.url).toBe("ws://127.0.0.1:9/__bridge?label=main");
    expect(socket.sent).toEqual([]);

    socket.open();
    expect(socket.sent.map((text) => JSON.parse(text))).toEqual([
      { id: 1, cmd: "plugin:app|version" },
      { id: 2, cmd: "other", args: { n: 1 } },
    ]);
    const third = connection.invoke("third");
    expect(socket.sent).toHaveLength(3);
    expect(FakeSocket.last).toBe(socket);

    socket.reply({ id: 2, ok: 5 });
    socket.reply({ id: 1, ok: "2.0.0" });
    socket.reply({ id: 3, err: "nope" });
    await expect(version).resolves.toBe("2.0.0");
    await expect(other).resolves.toBe(5);
    await expect(third).rejects.toBe("nope");
  });

  it("fails waiting and later calls once the socket closes", async () => {
    const connection = bridge();
    const queued = connection.invoke("queued");
    FakeSocket.last!.onclose?.();
    await expect(queued).rejects.toBe("Bridge connection closed");
    await expect(connection.invoke("later")).rejects.toBe("Bridge connection closed");
  });

  it("ignores frames that are not JSON", async () => {
    const connection = bridge();
    const call = connection.invoke("x");
    const socket = FakeSocket.last!;
    socket.open();
    socket.onmessage?.({ data: "not json" });
    socket.reply({ id: 1, ok: true });
    await expect(call).resolves.toBe(true);
  });
});

type Done = (reply: string | null, error: string | null) => void;

describe("desktop transport", () => {
  it("sends each call on the page channel and takes pushes through the page hook", async () => {
    const sent: string[] = [];
    const host = {
      __MORVANTIX_CALL__(text: string, done: Done) {
        sent.push(text);
        const call = JSON.parse(text) as { id: number; cmd: string };
        queueMicrotask(() => done(JSON.stringify({ id: call.id, ok: call.cmd === "plugin:event|listen" ? 9 : "done" }), null));
      },
    } as unknown as Window;
    const connection = new Connection(desktopTransport(host));
    await expect(connection.invoke("plugin:store|get", { key: "a" })).resolves.toBe("done");
    expect(sent.map((text) => JSON.parse(text))).toEqual([{ id: 1, cmd: "plugin:store|get", args: { key: "a" } }]);

    const seen: unknown[] = [];
    await connection.listen("e", (event) => seen.push(event.payload));
    host.__MORVANTIX_IPC__!.push({ event: "e", payload: 1, listener: 9 });
    host.__MORVANTIX_IPC__!.push(JSON.stringify({ event: "e", payload: 2, listener: 9 }));
    expect(seen).toEqual([1, 2]);
  });

  // Every call settles, whatever comes back.
  it.each<[string, Window["__MORVANTIX_CALL__"], string]>([
    ["a reply without the call's id", (_, done) => done('{"id": null, "err": "invalid message: not JSON"}', null), "invalid message: not JSON"],
    ["a reply for another call", (_, done) => done('{"id": 99, "ok": 1}', null), "IPC reply for x carries no id"],
    ["a reply that is not JSON", (_, done) => done("oops", null), "IPC reply for x is not JSON"],
    ["a refusal by the channel", (_, done) => done(null, "call too large"), "IPC request for x failed: call too large"],
    [
      "a channel that throws",
      () => {
        throw new Error("refused");
      },
      "IPC request for x failed: refused",
    ],
    ["no channel in this frame", undefined, "IPC request for x failed: no page channel in this frame"],
  ])("%s fails the call", async (_, post, error) => {
    const connection = new Connection(desktopTransport({ __MORVANTIX_CALL__: post } as Window));
    await expect(connection.invoke("x")).rejects.toBe(error);
  });
});

describe("page label and bridge address", () => {
  it.each([
    ["/", "", "main"],
    ["/index.html", "", "main"],
    ["/prompt.html", "", "prompt"],
    ["/prompt", "", "prompt"],
    ["/minimal-indicator.html", "", "minimal-indicator"],
    ["/sounds/", "", "main"],
    ["/prompt.html", "?label=other", "other"],
  ])("%s%s speaks for %s", (pathname, search, label) => {
    expect(pageLabel({ pathname, search })).toBe(label);
  });

  it.each([
    ["/minimal-indicator.html", "?token=0a1b", "ws://127.0.0.1:4321/__bridge?label=minimal-indicator&token=0a1b"],
    ["/prompt.html", "?label=other&token=0a1b", "ws://127.0.0.1:4321/__bridge?label=other&token=0a1b"],
    ["/index.html", "?token=a%26b%3Dc", "ws://127.0.0.1:4321/__bridge?label=main&token=a%26b%3Dc"],
    // Without one the bridge refuses the page; it is not made up here.
    ["/index.html", "", "ws://127.0.0.1:4321/__bridge?label=main&token="],
  ])("points %s%s at the page's own host with the page's token", (pathname, search, url) => {
    expect(bridgeUrl({ protocol: "http:", host: "127.0.0.1:4321", pathname, search })).toBe(url);
  });
});
