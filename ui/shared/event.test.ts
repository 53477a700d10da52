import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "./testing/fake-core.ts";

vi.mock("./ipc.ts", async () => (await import("./testing/fake-core.ts")).ipcModule());

const { once } = await import("./event.ts");

beforeEach(() => core.reset());

describe("once", () => {
  it("delivers the first event only and drops its listener", async () => {
    const seen: unknown[] = [];
    await once<string>("language-changed", (event) => seen.push(event.payload));
    core.emit("language-changed", "de");
    core.emit("language-changed", "en");
    expect(seen).toEqual(["de"]);
    await vi.waitFor(() => expect(core.listenerCount("language-changed")).toBe(0));
    expect(core.calls.map((call) => call.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });

  it("can be dropped before anything arrives", async () => {
    const seen: unknown[] = [];
    const unlisten = await once("open_prompt", (event) => seen.push(event.payload));
    await unlisten();
    core.emit("open_prompt", {});
    expect(seen).toEqual([]);
    expect(core.listenerCount("open_prompt")).toBe(0);
  });
});
