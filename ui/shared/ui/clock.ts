// The page's endless animations share one clock: each is started at the
// timeline's origin, so animations that step at the same rate (the spinners
// and the prompt window's loading band: 20 steps a second, on every 50 ms of
// the page's time) change on the same frames, and the page draws one frame
// for all of them instead of one for each animation at its own phase.
//
// The element's animations are looked up at the start of the next frame, not
// when it is mounted: asking for them resolves the page's style, which in the
// task that mounted it (the first render of a long answer, say) is a whole
// style pass of its own, while at the frame's start it is the pass the frame
// makes anyway. The animations are made by that pass, so they are on the
// clock before the frame that first draws them.
//
// Returns what lets those animations go; call it once the element is removed
// or stops animating (a layout effect's cleanup).
export function onSharedClock(element: Element | null | undefined): () => void {
  if (!element || typeof element.getAnimations !== "function") return () => undefined;
  let animations: Animation[] = [];
  const frame = requestAnimationFrame(() => {
    animations = element.getAnimations();
    for (const animation of animations) animation.startTime = 0;
  });
  return () => {
    cancelAnimationFrame(frame);
    for (const animation of animations) letGo(animation);
  };
}

// An animation script has held stays with the page as long as it has a
// timeline, cancelled or not, its element removed or not: the engine keeps
// it for the timeline, and the element it animates with it (some 7 KB each).
// The prompt window starts half a dozen per run and lives for weeks, so each
// is taken off its timeline when it is done.
export function letGo(animation: Animation) {
  animation.cancel();
  animation.timeline = null;
}
