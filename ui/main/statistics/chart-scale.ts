// The daily usage chart's geometry: whole-number ticks on the count axis, and
// which day labels, measured, fit under the plot without overlapping (the last
// always kept).

// About five whole-number ticks from 0 up to at least the largest count.
export function countTicks(max: number, wanted = 5): number[] {
  if (max <= 0) return [0, 1];
  const raw = max / (wanted - 1);
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = Math.max(1, [1, 2, 2.5, 5, 10].map((factor) => factor * magnitude).find((candidate) => candidate >= raw) ?? 10 * magnitude);
  const whole = Math.ceil(step);
  const ticks: number[] = [];
  for (let value = 0; ; value += whole) {
    ticks.push(value);
    if (value >= max) return ticks;
  }
}

// A day label under the plot: where it stands, how wide it is, and how it hangs
// from that place ("middle" centred under its point, "end" ending there).
export interface DayLabel {
  x: number;
  width: number;
  anchor: "middle" | "end";
}

const leftOf = (label: DayLabel) => (label.anchor === "end" ? label.x - label.width : label.x - label.width / 2);
const rightOf = (label: DayLabel) => (label.anchor === "end" ? label.x : label.x + label.width / 2);

// The indexes of the labels to draw: every k-th counted back from the last, the
// last always kept, with the smallest k at which no two drawn labels come closer
// than `gap`; a label that would stick out left of 0 is left out.
export function shownLabels(labels: readonly DayLabel[], gap: number): number[] {
  const count = labels.length;
  if (count === 0) return [];
  for (let every = 1; every < count; every++) {
    const shown = [count - 1];
    let boundary = leftOf(labels[count - 1]!);
    let fits = true;
    for (let index = count - 1 - every; index >= 0; index -= every) {
      const label = labels[index]!;
      if (rightOf(label) + gap > boundary) {
        fits = false;
        break;
      }
      if (leftOf(label) < 0) break;
      shown.unshift(index);
      boundary = leftOf(label);
    }
    if (fits) return shown;
  }
  return [count - 1];
}
