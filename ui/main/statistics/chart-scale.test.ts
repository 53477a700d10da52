import { describe, expect, it } from "vitest";
import { countTicks, shownLabels } from "./chart-scale.ts";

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

  it.each([
    [1, 900, 52, [0]],
    [8, 120, 52, [0, 1, 2, 3, 4, 5, 6, 7]],
    [31, 29, 52, [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30]],
    [31, 10, 52, [0, 6, 12, 18, 24, 30]],
  ])("%i days %d px apart show the labels %j, the last always", (count, spacing, width, shown) => {
    expect(shownLabels(count, spacing, width)).toEqual(shown);
  });
});
