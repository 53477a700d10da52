import { useEffect, useRef, useState } from "react";

// How many of `total` parts to draw: `first` at once, then more after each
// pause, as many at a time as keeps one step short (the count doubles while a
// step takes under 8 ms and halves past 24 ms), until all are drawn. A new
// `of` (other parts) starts again from `first`.
export function useDrawnCount(total: number, first: number, of: unknown): number {
  const [drawn, setDrawn] = useState({ of, count: first, step: first });
  const current = drawn.of === of ? drawn : { of, count: first, step: first };
  const askedAt = useRef(0);
  useEffect(() => {
    if (current.count >= total) return;
    const took = askedAt.current > 0 ? performance.now() - askedAt.current : 0;
    const step = took > 24 ? Math.max(1, current.step >> 1) : took < 8 ? current.step * 2 : current.step;
    const timer = setTimeout(() => {
      askedAt.current = performance.now();
      setDrawn({ of, count: current.count + step, step });
    }, 0);
    return () => clearTimeout(timer);
  }, [current.count, current.step, total, of]);
  return Math.min(total, current.count);
}
