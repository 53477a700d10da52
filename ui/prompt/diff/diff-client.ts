// The page's side of the diff worker: one diff at a time, the latest wins. A
// worker still busy with a diff nobody waits for is ended rather than waited
// for. The last few outcomes are kept, so switching the view or back to an
// algorithm shown before draws at once.
import { computeBoundedDiff, DIFF_BOUNDS, type DiffOutcome } from "./segments.ts";

export interface DiffRequest {
  id: number;
  oldText: string;
  newText: string;
  algorithm: string;
}

export interface DiffReply {
  id: number;
  outcome: DiffOutcome;
}

export interface DiffJob {
  result: Promise<DiffOutcome>;
  cancel(): void;
}

interface Kept {
  oldText: string;
  newText: string;
  algorithm: string;
  outcome: DiffOutcome;
}

const KEPT = 4;
const kept: Kept[] = [];
let worker: Worker | null = null;
let busy: { id: number; done: (outcome: DiffOutcome) => void; request: DiffRequest } | null = null;
let nextId = 1;

function keep(request: DiffRequest, outcome: DiffOutcome) {
  kept.unshift({ oldText: request.oldText, newText: request.newText, algorithm: request.algorithm, outcome });
  kept.length = Math.min(kept.length, KEPT);
}

// Without a worker (it failed to start) the diff is computed here, within the same bounds.
function computeHere(request: DiffRequest): DiffOutcome {
  return computeBoundedDiff(request.oldText, request.newText, request.algorithm, { ...DIFF_BOUNDS, now: () => performance.now() });
}

function stopWorker() {
  worker?.terminate();
  worker = null;
}

function startWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  let started: Worker;
  try {
    started = new Worker(new URL("./diff-worker.ts", import.meta.url), { type: "module", name: "diff" });
  } catch (error) {
    console.error("Diff worker failed:", error);
    return null;
  }
  started.onmessage = ({ data }: MessageEvent<DiffReply>) => {
    if (!busy || data.id !== busy.id) return;
    const { done, request } = busy;
    busy = null;
    keep(request, data.outcome);
    done(data.outcome);
  };
  started.onerror = (event) => {
    console.error("Diff worker failed:", event.message);
    event.preventDefault();
    stopWorker();
    const failed = busy;
    busy = null;
    if (failed) {
      const outcome = computeHere(failed.request);
      keep(failed.request, outcome);
      failed.done(outcome);
    }
  };
  return started;
}

// An outcome computed before, if it is still kept.
export function keptDiff(oldText: string, newText: string, algorithm: string): DiffOutcome | null {
  return kept.find((item) => item.oldText === oldText && item.newText === newText && item.algorithm === algorithm)?.outcome ?? null;
}

export function requestDiff(oldText: string, newText: string, algorithm: string): DiffJob {
  const found = keptDiff(oldText, newText, algorithm);
  if (found) return { result: Promise.resolve(found), cancel: () => undefined };
  // The diff under way is no longer wanted.
  if (busy) {
    stopWorker();
    busy = null;
  }
  const request: DiffRequest = { id: nextId++, oldText, newText, algorithm };
  let cancelled = false;
  const result = new Promise<DiffOutcome>((done) => {
    worker ??= startWorker();
    if (!worker) {
      queueMicrotask(() => {
        if (cancelled) return;
        const outcome = computeHere(request);
        keep(request, outcome);
        done(outcome);
      });
      return;
    }
    busy = { id: request.id, done, request };
    worker.postMessage(request);
  });
  return {
    result,
    cancel() {
      cancelled = true;
      if (busy?.id !== request.id) return;
      stopWorker();
      busy = null;
    },
  };
}
