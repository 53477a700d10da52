// The daily usage chart's geometry: whole-number ticks on the count axis, and
// which day labels fit under the plot without overlapping (the last always kept).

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

// The indexes of the labels to draw: every k-th counted back from the last, so
// that labels `labelWidth` wide at `spacing` apart never overlap.
export function shownLabels(count: number, spacing: number, labelWidth: number): number[] {
  if (count <= 0) return [];
  const every = spacing >= labelWidth ? 1 : Math.ceil(labelWidth / Math.max(spacing, 1e-9));
  const shown: number[] = [];
  for (let index = count - 1; index >= 0; index -= every) shown.unshift(index);
  return shown;
}
