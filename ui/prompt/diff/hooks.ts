import { useCallback, useEffect, useState } from "react";
import { keptDiff, requestDiff } from "./diff-client.ts";
import type { DiffOutcome } from "./segments.ts";

interface Computed {
  oldText: string;
  newText: string;
  algorithm: string;
  outcome: DiffOutcome;
}

// The diff of the two texts, computed off the page's thread; null until it is
// known. Computed once per old text, new text and algorithm, however often the
// view is drawn again.
export function useDiff(oldText: string, newText: string, algorithm: string): DiffOutcome | null {
  const [computed, setComputed] = useState<Computed | null>(null);
  const kept = keptDiff(oldText, newText, algorithm);
  useEffect(() => {
    if (kept) return;
    let active = true;
    const job = requestDiff(oldText, newText, algorithm);
    job.result.then((outcome) => {
      if (active) setComputed({ oldText, newText, algorithm, outcome });
    });
    return () => {
      active = false;
      job.cancel();
    };
  }, [oldText, newText, algorithm, kept]);
  if (kept) return kept;
  const current = computed?.oldText === oldText && computed.newText === newText && computed.algorithm === algorithm;
  return current ? computed.outcome : null;
}

export function useRejections() {
  const [rejections, setRejections] = useState<ReadonlySet<string>>(() => new Set());
  const reject = useCallback((id: string) => setRejections((current) => new Set(current).add(id)), []);
  const unreject = useCallback(
    (id: string) =>
      setRejections((current) => {
        const next = new Set(current);
        next.delete(id);
        return next;
      }),
    [],
  );
  // Stable: the segments drawn need not be drawn again when another one is toggled.
  const toggle = useCallback(
    (id: string) =>
      setRejections((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  const reset = useCallback(() => setRejections((current) => (current.size === 0 ? current : new Set())), []);
  const isRejected = useCallback((id: string) => rejections.has(id), [rejections]);
  return { rejections, reject, unreject, toggle, reset, isRejected, hasRejections: rejections.size > 0 };
}
