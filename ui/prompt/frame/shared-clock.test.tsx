import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { LoadingBorder } from "./LoadingBorder.tsx";

// The animations a web view would give each element: one endless animation
// an element, made when script first asks for it (jsdom has none).
interface FakeAnimation {
  element: Element;
  startTime: number | null;
  timeline: object | null;
  cancel: () => void;
  cancelled: boolean;
}
let made: FakeAnimation[] = [];
const held = new WeakMap<Element, FakeAnimation[]>();
// The frames the page asked for, run by `frame()`: asking for an element's
// animations outside one resolves the page's style in the task at hand.
let frames = new Map<number, FrameRequestCallback>();
let inFrame = false;
let outsideFrames = 0;
const frame = () => {
  const due = [...frames.values()];
  frames = new Map();
  inFrame = true;
  for (const callback of due) callback(0);
  inFrame = false;
};

beforeEach(() => {
  made = [];
  frames = new Map();
  outsideFrames = 0;
  let next = 0;
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
    frames.set(++next, callback);
    return next;
  });
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void frames.delete(id));
  Element.prototype.getAnimations = vi.fn(function (this: Element) {
    if (!inFrame) ++outsideFrames;
    let animations = held.get(this);
    if (!animations) {
      const animation: FakeAnimation = {
        element: this,
        startTime: 5,
        timeline: {},
        cancelled: false,
        cancel() {
          this.cancelled = true;
        },
      };
      animations = [animation];
      held.set(this, animations);
      made.push(animation);
    }
    return animations as unknown as Animation[];
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (Element.prototype as Partial<Element>).getAnimations;
});

// Started at the timeline's origin, and still on it.
const running = (animation: FakeAnimation) => animation.startTime === 0 && animation.timeline !== null && !animation.cancelled;
// Off its timeline: the web view no longer keeps it, nor its element.
const letGo = (animation: FakeAnimation) => animation.timeline === null && animation.cancelled;

describe("endless animations on the shared clock", () => {
  it("a spinner's: started at the origin at the next frame, let go when it is removed", () => {
    const { unmount } = render(<Spinner />);
    expect(made).toHaveLength(0);
    frame();
    expect(made).toHaveLength(1);
    expect(made.every(running)).toBe(true);
    unmount();
    expect(made.every(letGo)).toBe(true);
    expect(outsideFrames).toBe(0);
  });

  it("a spinner removed before the next frame: its animations are never asked for", () => {
    const { unmount } = render(<Spinner />);
    unmount();
    frame();
    expect(made).toHaveLength(0);
  });

  it("the loading band's: started each time the panel loads, let go when it stops or the band is removed", () => {
    const { rerender, unmount } = render(<LoadingBorder on={false} />);
    expect(made).toHaveLength(0);
    rerender(<LoadingBorder on />);
    expect(made).toHaveLength(0);
    frame();
    const first = [...made];
    expect(first).toHaveLength(4);
    expect(first.every(running)).toBe(true);
    // Drawn again while it loads: the same animations run on.
    rerender(<LoadingBorder on />);
    frame();
    expect(made).toHaveLength(4);
    expect(first.every(running)).toBe(true);
    rerender(<LoadingBorder on={false} />);
    expect(first.every(letGo)).toBe(true);
    // The squares' next animations (a style that animates anew).
    for (const animation of first) held.delete(animation.element);
    rerender(<LoadingBorder on />);
    frame();
    const second = made.slice(4);
    expect(second).toHaveLength(4);
    expect(second.every(running)).toBe(true);
    unmount();
    expect(second.every(letGo)).toBe(true);
    expect(outsideFrames).toBe(0);
  });
});
