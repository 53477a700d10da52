import { describe, expect, it, vi } from "vitest";
import { Channel } from "./channel.ts";
import { Connection } from "./connection.ts";
import type { Call } from "./messages.ts";
import type { TransportSink } from "./transport.ts";

// A transport that records what the page sends and lets the test play the core.
function fakeCore() {
  const sent: Call[] = [];
  let sink!: TransportSink;
  const connection = new Connection((given) => {
    sink = given;
    return { send: (_call, text) => sent.push(JSON.parse(text) as Call) };
  });
  return { connection, sent, push: (message: unknown) => sink.receive(message), sink: () => sink };
}

describe("invoke", () => {
  it("matches replies to calls by id, whatever their order", async () => {
    const core = fakeCore();
    const first = core.connection.invoke<string>("first", { a: 1 });
    const second = core.connection.invoke<string>("plugin:store|get", { key: "k" });
    expect(core.sent).toEqual([
      { id: 1, cmd: "first", args: { a: 1 } },
      { id: 2, cmd: "plugin:store|get", args: { key: "k" } },
    ]);
    core.push({ id: 2, ok: "two" });
    core.push({ id: 1, ok: "one" });
    await expect(first).resolves.toBe("one");
    await expect(second).resolves.toBe("two");
  });

  it("rejects with the core's error text", async () => {
    const core = fakeCore();
    const call = core.connection.invoke("no_such_command");
    core.push({ id: 1, err: "Command no_such_command not found" });
    await expect(call).rejects.toBe("Command no_such_command not found");
  });

  it("answers each call once and ignores replies nobody waits for", async () => {
    const core = fakeCore();
    const call = core.connection.invoke<number>("count");
    core.push({ id: 7, ok: "stray" });
    core.push({ id: 1, ok: 1 });
    core.push({ id: 1, err: "late duplicate" });
    await expect(call).resolves.toBe(1);
  });

  it("sends a byte payload as Base64 instead of args", () => {
    const core = fakeCore();
    void core.connection.invoke("upload", new Uint8Array([0, 1, 2, 250, 255]));
    expect(core.sent[0]).toEqual({ id: 1, cmd: "upload", bytes: "AAEC+v8=" });
  });

  it("rejects every waiting call when the transport gives up", async () => {
    const core = fakeCore();
    const a = core.connection.invoke("a");
    const b = core.connection.invoke("b");
    core.sink().failAll("Bridge connection closed");
    await expect(a).rejects.toBe("Bridge connection closed");
    await expect(b).rejects.toBe("Bridge connection closed");
  });
});

describe("Channel", () => {
  it("is written as {__channel__: id} and delivers in index order", async () => {
    const core = fakeCore();
    const channel = new Channel<{ n: number }>();
    const seen: number[] = [];
    channel.onmessage = (message) => seen.push(message.n);
    const call = core.connection.invoke("stream", { channel });
    expect(core.sent[0]?.args).toEqual({ channel: { __channel__: channel.id } });

    for (const index of [2, 0, 4, 1, 1, 3, 0])
      core.push({ channel: channel.id, index, message: { n: index } });
    expect(seen).toEqual([0, 1, 2, 3, 4]);

    core.push({ id: 1, ok: null });
    await expect(call).resolves.toBeNull();
  });

  it("holds messages until a handler is set", () => {
    const core = fakeCore();
    const channel = new Channel<string>();
    void core.connection.invoke("stream", { on: channel });
    core.push({ channel: channel.id, index: 1, message: "b" });
    core.push({ channel: channel.id, index: 0, message: "a" });
    const seen: string[] = [];
    channel.onmessage = (message) => seen.push(message);
    core.push({ channel: channel.id, index: 2, message: "c" });
    expect(seen).toEqual(["a", "b", "c"]);
  });

  it("drops messages after close and for channels never sent", () => {
    const core = fakeCore();
    const sentChannel = new Channel<number>();
    const otherChannel = new Channel<number>();
    const seen: number[] = [];
    sentChannel.onmessage = (n) => seen.push(n);
    otherChannel.onmessage = (n) => seen.push(100 + n);
    void core.connection.invoke("stream", { channel: sentChannel });
    core.push({ channel: sentChannel.id, index: 0, message: 0 });
    core.push({ channel: otherChannel.id, index: 0, message: 0 });
    sentChannel.close();
    core.push({ channel: sentChannel.id, index: 1, message: 1 });
    expect(seen).toEqual([0]);
  });

  it("keeps delivering when a handler throws", async () => {
    const core = fakeCore();
    const channel = new Channel<number>();
    const seen: number[] = [];
    const thrown = vi.fn();
    // Catch what the channel re-throws on its own turn instead of failing the run.
    const original = globalThis.queueMicrotask;
    globalThis.queueMicrotask = (task) =>
      original(() => {
        try {
          task();
        } catch (error) {
          thrown(error);
        }
      });
    try {
      channel.onmessage = (n) => {
        seen.push(n);
        if (n === 0) throw new Error("handler failed");
      };
      void core.connection.invoke("stream", { channel });
      core.push({ channel: channel.id, index: 1, message: 1 });
      core.push({ channel: channel.id, index: 0, message: 0 });
      await Promise.resolve();
    } finally {
      globalThis.queueMicrotask = original;
    }
    expect(seen).toEqual([0, 1]);
    expect(thrown).toHaveBeenCalledOnce();
  });
});

describe("events", () => {
  it("listens, delivers to its listener only, and unlistens once", async () => {
    const core = fakeCore();
    const payloads: unknown[] = [];
    const listening = core.connection.listen<{ x: number }>("theme-changed", (event) => payloads.push(event));
    expect(core.sent[0]).toEqual({ id: 1, cmd: "plugin:event|listen", args: { event: "theme-changed" } });
    core.push({ id: 1, ok: 42 });
    const unlisten = await listening;

    core.push({ event: "theme-changed", payload: { x: 1 }, listener: 42 });
    core.push({ event: "theme-changed", payload: { x: 2 }, listener: 41 });
    expect(payloads).toEqual([{ event: "theme-changed", id: 42, payload: { x: 1 } }]);

    const done = unlisten();
    void unlisten();
    expect(core.sent.slice(1)).toEqual([
      { id: 2, cmd: "plugin:event|unlisten", args: { event: "theme-changed", eventId: 42 } },
    ]);
    core.push({ event: "theme-changed", payload: { x: 3 }, listener: 42 });
    core.push({ id: 2, ok: null });
    await done;
    expect(payloads).toHaveLength(1);
  });

  it("keeps an event that overtook its listen reply", async () => {
    const core = fakeCore();
    const payloads: unknown[] = [];
    const listening = core.connection.listen("shell://focus", (event) => payloads.push(event.payload), { target: "prompt" });
    expect(core.sent[0]?.args).toEqual({ event: "shell://focus", target: "prompt" });
    core.push({ event: "shell://focus", payload: true, listener: 5 });
    core.push({ id: 1, ok: 5 });
    await listening;
    expect(payloads).toEqual([true]);
  });

  it("emits to every window or to one", () => {
    const core = fakeCore();
    void core.connection.emit("theme-changed", "dark");
    void core.connection.emit("ping");
    void core.connection.emitTo("prompt", "language-changed", "de");
    expect(core.sent).toEqual([
      { id: 1, cmd: "plugin:event|emit", args: { event: "theme-changed", payload: "dark" } },
      { id: 2, cmd: "plugin:event|emit", args: { event: "ping" } },
      { id: 3, cmd: "plugin:event|emit_to", args: { target: "prompt", event: "language-changed", payload: "de" } },
    ]);
  });
});
