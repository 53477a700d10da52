// Brings a section of a freshly built page into view. The page's reads (keys,
// permissions, the update state) still change its height for a moment after it
// is built, and a scroll aimed before they land ends beside its target: the
// scroll waits until the page has kept its height for a few frames, and aims
// again when it moved after all, until the user scrolls or types.

export interface SectionJump {
  // The element id of the section.
  id: string;
  block: ScrollLogicalPosition;
  // A field inside the section that takes the focus once the section is in view.
  focus?: string;
}

const steadyFrames = 3;
const longestWaitMs = 1500;
const aimedWithinPx = 2;

// Returns the cancel: nothing more happens once it has been called.
export function jumpToSection(scroller: HTMLElement, jump: SectionJump, delayMs: number): () => void {
  let cancelled = false;
  let frame = 0;
  const started = performance.now() + delayMs;
  const stop = () => {
    cancelled = true;
    cancelAnimationFrame(frame);
    for (const kind of ["wheel", "pointerdown", "keydown", "touchstart"] as const) window.removeEventListener(kind, stop, true);
  };
  // The user's own scroll or typing wins over the aim.
  for (const kind of ["wheel", "pointerdown", "keydown", "touchstart"] as const) window.addEventListener(kind, stop, true);

  let last = "";
  let steady = 0;
  const field = () => (jump.focus ? scroller.querySelector<HTMLInputElement>(jump.focus) : null);
  // Where the scroller would stand with the section in its place now.
  const aim = (target: HTMLElement) => {
    const current = scroller.scrollTop;
    target.scrollIntoView({ behavior: "auto", block: jump.block });
    const wanted = scroller.scrollTop;
    scroller.scrollTop = current;
    return wanted;
  };
  const finish = () => {
    const input = field();
    if (input && !input.disabled) input.focus({ preventScroll: true });
    stop();
  };

  const step = () => {
    if (cancelled) return;
    const target = document.getElementById(jump.id);
    const input = field();
    // The page, the section's place, the scroll position and the field, all at rest.
    const state = target ? `${scroller.scrollHeight}:${target.offsetTop}:${scroller.scrollTop}:${input?.disabled ?? ""}` : "";
    steady = state !== "" && state === last ? steady + 1 : 0;
    last = state;
    const late = performance.now() - started > longestWaitMs;
    if (target && late) {
      scroller.scrollTop = aim(target);
      return finish();
    }
    if (target && steady >= steadyFrames) {
      const wanted = aim(target);
      if (Math.abs(wanted - scroller.scrollTop) <= aimedWithinPx) return finish();
      scroller.scrollTo({ top: wanted, behavior: "smooth" });
      steady = 0;
    }
    frame = requestAnimationFrame(step);
  };
  const timer = setTimeout(() => {
    if (!cancelled) frame = requestAnimationFrame(step);
  }, delayMs);
  return () => {
    clearTimeout(timer);
    stop();
  };
}
