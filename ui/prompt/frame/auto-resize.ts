// The prompt window sizes itself: a fixed width and a height that follows the
// content, eased towards its target frame by frame. The height state is one
// per page, shared by every view.
import { useEffect, type RefObject } from "react";
import { invoke } from "../../shared/ipc.ts";

export const WINDOW_WIDTH = 700;
export const MIN_HEIGHT = 62;
export const MAX_HEIGHT = 560;
export const RESIZE_EASING = 0.22;
export const RESIZE_SNAP = 0.5;
export const AUTO_RESIZE_EVENT = "__autoResize";

interface HeightState {
  currentHeight: number;
  targetHeight: number;
  heightFloor: number;
  animationFrame: number | null;
}

const state: HeightState = { currentHeight: MIN_HEIGHT, targetHeight: MIN_HEIGHT, heightFloor: 0, animationFrame: null };

export function heightState(): Readonly<HeightState> {
  return state;
}

export function clampHeight(height: number, floor = state.heightFloor): number {
  return Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT + floor, Math.max(height, floor)));
}

function setWindowSize(height: number): Promise<void> {
  return invoke<null>("plugin:window|set_size", { width: WINDOW_WIDTH, height: Math.round(height) }).then(() => undefined);
}

function sizeWindow(height: number) {
  setWindowSize(height).catch((error: unknown) => console.error("[autoResize] setSize failed:", error));
}

function cancelStep() {
  if (state.animationFrame !== null) cancelAnimationFrame(state.animationFrame);
  state.animationFrame = null;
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
  schedule();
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
}

export function useAutoResize(ref: RefObject<HTMLElement | null>, enabled: boolean): void {
  useEffect(() => {
    const element = ref.current;
    if (!enabled || !element) return;
    const measure = () => setTargetFromContent(element.getBoundingClientRect().height);
    const resizeObserver = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    resizeObserver?.observe(element);
    const mutationObserver = new MutationObserver(measure);
    mutationObserver.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    window.addEventListener(AUTO_RESIZE_EVENT, measure);
    measure();
    return () => {
      resizeObserver?.disconnect();
      mutationObserver.disconnect();
      window.removeEventListener(AUTO_RESIZE_EVENT, measure);
      cancelStep();
    };
  }, [ref, enabled]);
}
