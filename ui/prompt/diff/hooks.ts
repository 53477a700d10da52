import { useCallback, useMemo, useState } from "react";
import { computeSegments, type Segment } from "./segments.ts";

export function useDiff(oldText: string, newText: string, algorithm: string): Segment[] {
  return useMemo(() => computeSegments(oldText, newText, algorithm), [oldText, newText, algorithm]);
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
  const reset = useCallback(() => setRejections((current) => (current.size === 0 ? current : new Set())), []);
  const isRejected = useCallback((id: string) => rejections.has(id), [rejections]);
  return { rejections, reject, unreject, reset, isRejected, hasRejections: rejections.size > 0 };
}
