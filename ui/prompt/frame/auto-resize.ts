// The prompt window sizes itself: a fixed width and a height that follows the
// content, eased towards its target frame by frame. The height state is one
// per page, shared by every view.
//
// The first height after a reset (a new payload) is set at once and the page
// stays marked busy until the window has taken it: the desktop shell shows the
// window only once nothing on the page is busy, so its first frame already has
// the card's size.
import { useEffect, useLayoutEffect, type RefObject } from "react";
import { invoke } from "../../shared/ipc.ts";

export const WINDOW_WIDTH = 700;
export const MIN_HEIGHT = 62;
export const MAX_HEIGHT = 560;
export const RESIZE_EASING = 0.22;
export const RESIZE_SNAP = 0.5;
export const AUTO_RESIZE_EVENT = "__autoResize";
// A first height the window never confirms stops holding the page back after
// this long. A loaded machine may take a second to lay out a payload and size
// the window; shown sooner, the window would open at the reset height and grow.
export const SETTLE_LIMIT_MS = 2000;

interface HeightState {
  currentHeight: number;
  targetHeight: number;
  heightFloor: number;
  animationFrame: number | null;
}

const state: HeightState = { currentHeight: MIN_HEIGHT, targetHeight: MIN_HEIGHT, heightFloor: 0, animationFrame: null };

// Set by a reset until the next measured height has reached the window.
let settling: { generation: number; timer: ReturnType<typeof setTimeout>; asked: number | null } | null = null;
let generation = 0;

export function heightState(): Readonly<HeightState> {
  return state;
}

export function clampHeight(height: number, floor = state.heightFloor): number {
  return Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT + floor, Math.max(height, floor)));
}

// The height last asked of the window, while that request has not failed.
let askedHeight: number | null = null;

function setWindowSize(height: number): Promise<void> {
  const rounded = Math.round(height);
  askedHeight = rounded;
  return invoke<null>("plugin:window|set_size", { width: WINDOW_WIDTH, height: rounded }).then(
    () => undefined,
    (error: unknown) => {
      if (askedHeight === rounded) askedHeight = null;
      throw error;
    },
  );
}

// A height the window was already given is not asked for again: the content
// changes for every piece of a streamed answer, its height mostly not.
function sizeWindow(height: number) {
  if (Math.round(height) === askedHeight) return;
  setWindowSize(height).catch((error: unknown) => console.error("[autoResize] setSize failed:", error));
}

function cancelStep() {
  if (state.animationFrame !== null) cancelAnimationFrame(state.animationFrame);
  state.animationFrame = null;
}

function markSettling(busy: boolean) {
  if (busy) document.documentElement.setAttribute("aria-busy", "true");
  else document.documentElement.removeAttribute("aria-busy");
}

function endSettling(ended: number) {
  if (settling?.generation !== ended) return;
  clearTimeout(settling.timer);
  settling = null;
  markSettling(false);
}

export function isSettling(): boolean {
  return settling !== null;
}

// One easing step: 22 % of the remaining distance, landing on the goal once
// within half a pixel.
export function nextHeight(current: number, goal: number): { height: number; done: boolean } {
  const delta = goal - current;
  if (Math.abs(delta) <= RESIZE_SNAP) return { height: goal, done: true };
  return { height: clampHeight(current + delta * RESIZE_EASING), done: false };
}

function step() {
  state.animationFrame = null;
  const { height, done } = nextHeight(state.currentHeight, clampHeight(state.targetHeight));
  state.currentHeight = height;
  sizeWindow(height);
  if (!done) state.animationFrame = requestAnimationFrame(step);
}

function schedule() {
  if (state.animationFrame === null) state.animationFrame = requestAnimationFrame(step);
}

export function setTargetFromContent(measured: number) {
  state.targetHeight = clampHeight(Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, measured)));
  if (!settling) {
    schedule();
    return;
  }
  // The first height for a payload, while the window is still hidden: no easing.
  if (settling.asked === state.targetHeight) return;
  settling.asked = state.targetHeight;
  const settled = settling.generation;
  cancelStep();
  state.currentHeight = state.targetHeight;
  setWindowSize(state.currentHeight)
    .catch((error: unknown) => console.error("[autoResize] setSize failed:", error))
    .finally(() => endSettling(settled));
}

export function requestAutoResize(): void {
  window.dispatchEvent(new Event(AUTO_RESIZE_EVENT));
}

export function setHeightFloor(px: number): void {
  state.heightFloor = Math.max(0, px);
  state.targetHeight = clampHeight(state.targetHeight);
  if (state.heightFloor > 0) {
    cancelStep();
    state.currentHeight = state.targetHeight;
    sizeWindow(state.currentHeight);
  } else schedule();
}

export function resetWindowHeight(): void {
  cancelStep();
  state.currentHeight = MIN_HEIGHT;
  state.targetHeight = MIN_HEIGHT;
  state.heightFloor = 0;
  setWindowSize(MIN_HEIGHT).catch(() => undefined);
  if (settling) clearTimeout(settling.timer);
  const started = ++generation;
  settling = { generation: started, timer: setTimeout(() => endSettling(started), SETTLE_LIMIT_MS), asked: null };
  markSettling(true);
}

// The card's own height: its border and the views inside it, leaving out the
// loading band, which lies over the border. The panel itself stretches to the
// window, so that no part of the window lies outside it while the height
// eases down. Read from the layout alone: nothing is restyled to measure.
export function contentHeight(panel: HTMLElement): number {
  let bottom = 0;
  for (const child of panel.children) {
    if (!(child instanceof HTMLElement) || child.classList.contains("loading-border")) continue;
    bottom = Math.max(bottom, child.offsetTop + child.offsetHeight);
  }
  return bottom + panel.offsetHeight - panel.clientHeight;
}

export function useAutoResize(ref: RefObject<HTMLElement | null>, enabled: boolean): void {
  // A reset waits for the new payload's first height. A view laid out as
  // before (the same view over a selection of the same size) changes nothing
  // the observers see: while settling, every commit measures.
  useLayoutEffect(() => {
    if (enabled && settling && ref.current) setTargetFromContent(contentHeight(ref.current));
  });
  useEffect(() => {
    const element = ref.current;
    if (!enabled || !element) return;
    const measure = () => setTargetFromContent(contentHeight(element));
    // A change of the content is measured once per frame, when the page lays
    // it out anyway, not after every mutation; a hidden page gets no frames,
    // so the first height after a reset is measured at once.
    let frame: number | null = null;
    const measureSoon = () => {
      if (settling) {
        measure();
        return;
      }
      if (frame === null)
        frame = requestAnimationFrame(() => {
          frame = null;
          measure();
        });
    };
    const resizeObserver = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    const observeChildren = () => {
      if (!resizeObserver) return;
      resizeObserver.disconnect();
      for (const child of element.children) resizeObserver.observe(child);
    };
    observeChildren();
    const mutationObserver = new MutationObserver((records) => {
      if (records.some((record) => record.type === "childList" && record.target === element)) observeChildren();
      measureSoon();
    });
    mutationObserver.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    window.addEventListener(AUTO_RESIZE_EVENT, measure);
    measure();
    return () => {
      resizeObserver?.disconnect();
      mutationObserver.disconnect();
      window.removeEventListener(AUTO_RESIZE_EVENT, measure);
      if (frame !== null) cancelAnimationFrame(frame);
      cancelStep();
    };
  }, [ref, enabled]);
}
