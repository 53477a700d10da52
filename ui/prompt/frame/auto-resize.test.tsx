(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../../shared/testing/fake-core.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());
const { contentHeight, heightState, resetWindowHeight, useAutoResize, SETTLE_LIMIT_MS } = await import("./auto-resize.ts");

const sizes = () => core.calls.filter((call) => call.cmd === "plugin:window|set_size").map((call) => call.args?.height);
const busy = () => document.documentElement.getAttribute("aria-busy") === "true";

// jsdom lays nothing out: each view reports the height it is given, and
// changes its content with it.
function View({ height, label = "" }: { height: number; label?: string }) {
  return (
    <div ref={(element) => void (element && Object.defineProperty(element, "offsetHeight", { configurable: true, value: height }))}>
      <span key={height}>{height}</span>
      {label && <b key={label}>{label}</b>}
    </div>
  );
}

function Panel({ height, enabled = true, label }: { height: number; enabled?: boolean; label?: string }) {
  const panel = useRef<HTMLDivElement>(null);
  useAutoResize(panel, enabled);
  return (
    <div ref={panel} className="prompt-panel">
      <div className="loading-border" ref={(element) => void (element && Object.defineProperty(element, "offsetHeight", { value: 999 }))} />
      <View height={height} label={label} />
    </div>
  );
}

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  core.reset();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the window's height for a new payload", () => {
  it("is the card's height at once, and the page stays busy until the window has it", async () => {
    let answer: () => void = () => undefined;
    core.script = (cmd, args) => (cmd === "plugin:window|set_size" && args.height === 231 ? new Promise((resolve) => (answer = () => resolve(null))) : null);
    resetWindowHeight();
    expect(busy()).toBe(true);
    render(<Panel height={231} />);
    // No frame has run (a hidden window gets none): the size went out all the same.
    expect(frames).toHaveLength(0);
    expect(heightState().currentHeight).toBe(231);
    await waitFor(() => expect(sizes()).toEqual([62, 231]));
    expect(busy()).toBe(true);
    act(() => answer());
    await waitFor(() => expect(busy()).toBe(false));
  });

  it("stops holding the page back when the window never answers", async () => {
    vi.useFakeTimers();
    core.script = (cmd) => (cmd === "plugin:window|set_size" ? new Promise(() => undefined) : null);
    resetWindowHeight();
    render(<Panel height={140} />);
    expect(busy()).toBe(true);
    act(() => vi.advanceTimersByTime(SETTLE_LIMIT_MS));
    expect(busy()).toBe(false);
  });

  it("eases later changes, measuring many changes of one frame once", async () => {
    resetWindowHeight();
    const { rerender } = render(<Panel height={100} />);
    await waitFor(() => expect(busy()).toBe(false));
    const before = sizes().length;
    rerender(<Panel height={300} />);
    rerender(<Panel height={320} />);
    await waitFor(() => expect(frames.length).toBeGreaterThan(0));
    expect(frames).toHaveLength(1);
    act(() => frames.shift()?.(0));
    // The frame measured 320 and started easing towards it: 22 % of the way.
    expect(heightState().targetHeight).toBe(320);
    act(() => frames.shift()?.(0));
    expect(sizes().slice(before)).toEqual([Math.round(100 + 220 * 0.22)]);
  });

  it("measures again after a reset over a view laid out as before", async () => {
    resetWindowHeight();
    const { rerender } = render(<Panel height={140} label="terminal words" />);
    await waitFor(() => expect(busy()).toBe(false));
    // Hidden and shown again over the same view: nothing in it changes.
    resetWindowHeight();
    rerender(<Panel height={140} label="terminal words" />);
    await waitFor(() => expect(busy()).toBe(false));
    expect(sizes().slice(-2)).toEqual([62, 140]);
    expect(heightState().currentHeight).toBe(140);
  });

  it("asks nothing of the window when the content changes and its height does not", async () => {
    resetWindowHeight();
    const { rerender } = render(<Panel height={100} label="a" />);
    await waitFor(() => expect(busy()).toBe(false));
    const before = sizes().length;
    for (const label of ["ab", "abc"]) {
      rerender(<Panel height={100} label={label} />);
      await waitFor(() => expect(frames.length).toBeGreaterThan(0));
      while (frames.length > 0) act(() => frames.shift()?.(0));
    }
    expect(sizes().slice(before)).toEqual([]);
  });
});

describe("the card's height", () => {
  it("is its views' extent and border, without the loading band over the border", () => {
    const panel = document.createElement("div");
    const band = document.createElement("div");
    band.className = "loading-border";
    const view = document.createElement("div");
    panel.append(band, view);
    Object.defineProperty(band, "offsetHeight", { value: 500 });
    Object.defineProperty(view, "offsetTop", { value: 0 });
    Object.defineProperty(view, "offsetHeight", { value: 120 });
    Object.defineProperty(panel, "offsetHeight", { value: 300 });
    Object.defineProperty(panel, "clientHeight", { value: 298 });
    expect(contentHeight(panel)).toBe(122);
  });
});
