import { describe, expect, it } from "vitest";
import { countTicks, shownLabels, type DayLabel } from "./chart-scale.ts";

describe("daily usage chart scale", () => {
  it.each([
    [0, [0, 1]],
    [1, [0, 1]],
    [3, [0, 1, 2, 3]],
    [4, [0, 1, 2, 3, 4]],
    [10, [0, 3, 6, 9, 12]],
    [31, [0, 10, 20, 30, 40]],
    [1234, [0, 500, 1000, 1500]],
  ])("a largest count of %i gives the ticks %j", (max, ticks) => {
    expect(countTicks(max)).toEqual(ticks);
  });

  // Days `spacing` apart from x = 36, each label `width` wide (or as wide as its
  // entry in a list), the last ending at its point, the others centred.
  const days = (count: number, spacing: number, width: number | number[], from = 36): DayLabel[] =>
    Array.from({ length: count }, (_, index) => ({
      x: from + index * spacing,
      width: Array.isArray(width) ? width[index % width.length]! : width,
      anchor: index === count - 1 && count > 1 ? "end" : "middle",
    }));
  const overlaps = (labels: DayLabel[], shown: number[], gap: number) =>
    shown.slice(1).some((index, at) => {
      const previous = labels[shown[at]!]!;
      const left = labels[index]!.anchor === "end" ? labels[index]!.x - labels[index]!.width : labels[index]!.x - labels[index]!.width / 2;
      return previous.x + previous.width / 2 + gap > left;
    });

  it.each([
    ["one day", days(1, 0, 40), [0]],
    ["8 days with room for every label", days(8, 120, 40), [0, 1, 2, 3, 4, 5, 6, 7]],
    // 31 days across 866 px: every second label would run into the last, which ends at its point.
    ["31 days 28.9 px apart", days(31, 866 / 30, 40), [0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30]],
    // Regional labels of unequal width ("30. Nov.", "1. Dez."): measured, not guessed.
    ["labels of unequal width", days(8, 50, [52, 38]), [1, 3, 5, 7]],
    ["a first label that would stick out on the left", days(4, 60, 30, 10), [1, 2, 3]],
    ["labels too wide for any two", days(5, 20, 300, 400), [4]],
  ])("%s", (_case, labels, shown) => {
    const chosen = shownLabels(labels, 8);
    expect(chosen).toEqual(shown);
    expect(overlaps(labels, chosen, 8)).toBe(false);
  });
});
