import { diffArrays } from "diff";
import { describe, expect, it } from "vitest";
import { DiffTimeout, editScript, type EditRun } from "./myers.ts";

const unbounded = { deadline: Number.POSITIVE_INFINITY, now: () => 0 };

// A small deterministic generator, so that every run checks the same cases.
function generator(seed: number) {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

function apply(a: number[], b: number[], runs: EditRun[]) {
  const old: number[] = [];
  const next: number[] = [];
  let i = 0;
  let j = 0;
  for (const run of runs) {
    if (run.kind !== 1) old.push(...a.slice(i, (i += run.count)));
    if (run.kind === 0) next.push(...b.slice(j, (j += run.count)));
    if (run.kind === 1) next.push(...b.slice(j, (j += run.count)));
  }
  return { old, next, edits: runs.filter((run) => run.kind !== 0).reduce((sum, run) => sum + run.count, 0) };
}

describe("edit script", () => {
  it("rebuilds both sequences with as few edits as the reference diff, over many random pairs", () => {
    const next = generator(34);
    for (let round = 0; round < 400; round++) {
      const alphabet = 1 + next(6);
      const a = Array.from({ length: next(40) }, () => next(alphabet));
      const b = a.flatMap((token) => (next(5) === 0 ? [] : next(6) === 0 ? [token, next(alphabet)] : [token]));
      if (next(3) === 0) b.reverse();
      const runs = editScript(Int32Array.from(a), Int32Array.from(b), unbounded);
      const got = apply(a, b, runs);
      expect(got.old).toEqual(a);
      expect(got.next).toEqual(b);
      const reference = diffArrays(a, b).filter((part) => part.added || part.removed).reduce((sum, part) => sum + (part.count ?? 0), 0);
      expect(got.edits).toBe(reference);
    }
  });

  it.each([
    ["both empty", [], [], []],
    ["all added", [], [1, 2], [{ kind: 1, count: 2 }]],
    ["all removed", [1, 2], [], [{ kind: -1, count: 2 }]],
    ["nothing shared", [1, 2], [3], [{ kind: -1, count: 2 }, { kind: 1, count: 1 }]],
    ["a replaced middle", [1, 2, 3], [1, 4, 3], [{ kind: 0, count: 1 }, { kind: -1, count: 1 }, { kind: 1, count: 1 }, { kind: 0, count: 1 }]],
  ])("%s", (_name, a, b, runs) => {
    expect(editScript(Int32Array.from(a), Int32Array.from(b), unbounded)).toEqual(runs);
  });

  it("each stretch of changes is one removal followed by one addition", () => {
    const runs = editScript(Int32Array.from([1, 2, 3, 4, 9]), Int32Array.from([5, 2, 6, 4, 7, 9]), unbounded);
    for (let i = 1; i < runs.length; i++) {
      expect(runs[i]!.kind === runs[i - 1]!.kind).toBe(false);
      if (runs[i]!.kind === -1) expect(runs[i - 1]!.kind).toBe(0);
    }
  });

  it("gives up once its clock passes the deadline, but not for texts that share a start and an end only", () => {
    let clock = 0;
    const late = { deadline: 10, now: () => (clock += 100) };
    expect(() => editScript(Int32Array.from([1, 2, 3]), Int32Array.from([4, 2, 5]), late)).toThrow(DiffTimeout);
    expect(editScript(Int32Array.from([1, 2, 3]), Int32Array.from([1, 2, 3, 4]), late)).toEqual([
      { kind: 0, count: 3 },
      { kind: 1, count: 1 },
    ]);
  });
});
