// The page's endless animations share one clock: each is started at the
// timeline's origin, so animations that step at the same rate (the spinners
// and the prompt window's loading band: 20 steps a second, on every 50 ms of
// the page's time) change on the same frames, and the page draws one frame
// for all of them instead of one for each animation at its own phase.
export function onSharedClock(element: Element | null | undefined) {
  if (!element || typeof element.getAnimations !== "function") return;
  for (const animation of element.getAnimations()) animation.startTime = 0;
}
