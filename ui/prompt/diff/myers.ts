// A shortest edit script between two token sequences, by the O(ND) difference
// algorithm in its linear-space form (the middle snake, split and solved half
// by half). Tokens are numbers, so comparing them costs one step; each call
// gives up with `DiffTimeout` once its clock passes the deadline.

export class DiffTimeout extends Error {
  constructor() {
    super("the diff took longer than its bound");
  }
}

// One run of the script: `count` tokens kept (0), removed from a (-1) or added from b (1).
export interface EditRun {
  kind: -1 | 0 | 1;
  count: number;
}

export interface EditBound {
  deadline: number; // on the clock below, in milliseconds
  now: () => number;
}

class Script {
  runs: EditRun[] = [];
  push(kind: -1 | 0 | 1, count: number) {
    if (count === 0) return;
    const last = this.runs[this.runs.length - 1];
    if (last && last.kind === kind) last.count += count;
    else this.runs.push({ kind, count });
  }
}

// Where the two halves of the shortest path meet: [x, y] on a and b, relative
// to the starts; null when the ranges share no token at all.
function middle(a: Int32Array, a0: number, n: number, b: Int32Array, b0: number, m: number, forward: Int32Array, backward: Int32Array, bound: EditBound): [number, number] | null {
  const maxD = Math.ceil((n + m) / 2);
  const offset = maxD;
  const size = 2 * maxD + 2;
  forward.fill(-1, 0, size);
  backward.fill(-1, 0, size);
  forward[offset + 1] = 0;
  backward[offset + 1] = 0;
  const delta = n - m;
  // With an odd delta the forward paths meet the backward ones, else the other way round.
  const front = (delta & 1) !== 0;
  let k1start = 0;
  let k1end = 0;
  let k2start = 0;
  let k2end = 0;
  for (let d = 0; d < maxD; d++) {
    if (bound.now() > bound.deadline) throw new DiffTimeout();
    for (let k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      const at = offset + k1;
      let x1 = k1 === -d || (k1 !== d && forward[at - 1]! < forward[at + 1]!) ? forward[at + 1]! : forward[at - 1]! + 1;
      let y1 = x1 - k1;
      while (x1 < n && y1 < m && a[a0 + x1] === b[b0 + y1]) {
        x1++;
        y1++;
      }
      forward[at] = x1;
      if (x1 > n) k1end += 2;
      else if (y1 > m) k1start += 2;
      else if (front) {
        const other = offset + delta - k1;
        if (other >= 0 && other < size && backward[other] !== -1 && x1 >= n - backward[other]!) return [x1, y1];
      }
    }
    for (let k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      const at = offset + k2;
      let x2 = k2 === -d || (k2 !== d && backward[at - 1]! < backward[at + 1]!) ? backward[at + 1]! : backward[at - 1]! + 1;
      let y2 = x2 - k2;
      while (x2 < n && y2 < m && a[a0 + n - x2 - 1] === b[b0 + m - y2 - 1]) {
        x2++;
        y2++;
      }
      backward[at] = x2;
      if (x2 > n) k2end += 2;
      else if (y2 > m) k2start += 2;
      else if (!front) {
        const other = offset + delta - k2;
        if (other >= 0 && other < size && forward[other] !== -1) {
          const x1 = forward[other]!;
          const y1 = offset + x1 - other;
          if (x1 >= n - x2) return [x1, y1];
        }
      }
    }
  }
  return null;
}

// The script that turns a into b, with as few removed and added tokens as any.
export function editScript(a: Int32Array, b: Int32Array, bound: EditBound): EditRun[] {
  const script = new Script();
  const size = 2 * Math.ceil((a.length + b.length) / 2) + 2;
  const forward = new Int32Array(size);
  const backward = new Int32Array(size);
  // Ranges still to solve, the next one last; solved in text order.
  const stack: [number, number, number, number][] = [[0, a.length, 0, b.length]];
  while (stack.length > 0) {
    let [a0, a1, b0, b1] = stack.pop()!;
    let head = 0;
    while (a0 + head < a1 && b0 + head < b1 && a[a0 + head] === b[b0 + head]) head++;
    a0 += head;
    b0 += head;
    let tail = 0;
    while (a1 - tail > a0 && b1 - tail > b0 && a[a1 - tail - 1] === b[b1 - tail - 1]) tail++;
    a1 -= tail;
    b1 -= tail;
    script.push(0, head);
    const n = a1 - a0;
    const m = b1 - b0;
    if (n === 0 || m === 0) {
      script.push(-1, n);
      script.push(1, m);
      // The common tail belongs after this range, before the ranges still stacked.
      script.push(0, tail);
      continue;
    }
    const split = middle(a, a0, n, b, b0, m, forward, backward, bound);
    if (!split) {
      script.push(-1, n);
      script.push(1, m);
      script.push(0, tail);
      continue;
    }
    const [x, y] = split;
    // The tail waits for the second half: kept as a range of its own that only keeps.
    if (tail > 0) stack.push([a1, a1 + tail, b1, b1 + tail]);
    stack.push([a0 + x, a1, b0 + y, b1]);
    stack.push([a0, a0 + x, b0, b0 + y]);
  }
  return normalise(script.runs);
}

// Each stretch of changes between two kept runs as one removal, then one addition.
function normalise(runs: EditRun[]): EditRun[] {
  const out: EditRun[] = [];
  let removed = 0;
  let added = 0;
  const flush = () => {
    if (removed > 0) out.push({ kind: -1, count: removed });
    if (added > 0) out.push({ kind: 1, count: added });
    removed = 0;
    added = 0;
  };
  for (const run of runs) {
    if (run.kind === -1) removed += run.count;
    else if (run.kind === 1) added += run.count;
    else {
      flush();
      const last = out[out.length - 1];
      if (last && last.kind === 0) last.count += run.count;
      else out.push({ kind: 0, count: run.count });
    }
  }
  flush();
  return out;
}
