import { useLayoutEffect, useRef } from "react";
import { onSharedClock } from "../../shared/ui/clock.ts";

// The parts of the panel's loading band. The band's gradient is drawn once, on
// a square that turns behind four thin windows along the panel's edges, so a
// frame of the animation repaints those edges and restyles nothing else
// (prompt.css draws it while the panel is loading). Each window is masked to
// its part of the ring and clips its square by an inner box.
const EDGES = ["top", "bottom", "left", "right"] as const;

// `on`: the panel is marked as loading, so the band turns (on the page's
// shared clock, with the spinners).
export function LoadingBorder({ on }: { on: boolean }) {
  const band = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!on) return;
    const releases = [...(band.current?.querySelectorAll("i") ?? [])].map((square) => onSharedClock(square));
    return () => {
      for (const release of releases) release();
    };
  }, [on]);
  return (
    <div ref={band} className="loading-border" aria-hidden="true" data-testid="loading-border">
      {EDGES.map((edge) => (
        <span key={edge} className={`loading-border-${edge}`}>
          <b>
            <i />
          </b>
        </span>
      ))}
    </div>
  );
}
