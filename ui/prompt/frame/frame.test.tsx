(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../../shared/testing/fake-core.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());
const { usePendingPrompt } = await import("./usePendingPrompt.ts");
const { heightState, resetWindowHeight, setHeightFloor, setTargetFromContent } = await import("./auto-resize.ts");

const payload = (content: string) => ({ prompt_id: "p", source: "clipboard", content, content_source: "selection", minimal_mode: false });
const takes = () => core.calls.filter((call) => call.cmd === "take_pending_prompt").length;

beforeEach(() => core.reset());
afterEach(cleanup);

describe("usePendingPrompt", () => {
  it("hands over the payload left in the slot when the page starts", async () => {
    core.script = (cmd) => (cmd === "take_pending_prompt" ? payload("left over") : null);
    const handler = vi.fn();
    renderHook(() => usePendingPrompt(handler));
    await waitFor(() => expect(handler).toHaveBeenCalledWith(payload("left over")));
  });

  it("takes an announced payload out of the slot and hands it over once, to the latest handler", async () => {
    core.script = () => null;
    const first = vi.fn();
    const latest = vi.fn();
    const { rerender } = renderHook(({ handler }) => usePendingPrompt(handler), { initialProps: { handler: first } });
    await waitFor(() => expect(core.listenerCount("open_prompt")).toBe(1));
    rerender({ handler: latest });
    core.script = (cmd) => (cmd === "take_pending_prompt" ? payload("announced") : null);
    act(() => core.emit("open_prompt", payload("announced")));
    await waitFor(() => expect(takes()).toBe(2));
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(1);
  });

  it("stops listening on unmount and drops a take that answers later", async () => {
    let answer: (value: unknown) => void = () => undefined;
    core.script = (cmd) => (cmd === "take_pending_prompt" ? new Promise((resolve) => (answer = resolve)) : null);
    const handler = vi.fn();
    const { unmount } = renderHook(() => usePendingPrompt(handler));
    await waitFor(() => expect(core.listenerCount("open_prompt")).toBe(1));
    unmount();
    answer(payload("late"));
    await waitFor(() => expect(core.listenerCount("open_prompt")).toBe(0));
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("window height", () => {
  it("a search list lifts the height at once; a reset goes back to 62 and sizes the window", async () => {
    resetWindowHeight();
    setHeightFloor(280);
    expect(heightState()).toMatchObject({ currentHeight: 280, targetHeight: 280, heightFloor: 280 });
    setHeightFloor(0);
    setTargetFromContent(150);
    expect(heightState().targetHeight).toBe(150);
    resetWindowHeight();
    expect(heightState()).toMatchObject({ currentHeight: 62, targetHeight: 62, heightFloor: 0 });
    await waitFor(() =>
      expect(core.calls.filter((call) => call.cmd === "plugin:window|set_size").at(-1)?.args).toEqual({ width: 700, height: 62 }),
    );
  });
});
