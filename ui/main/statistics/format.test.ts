import { describe, expect, it } from "vitest";
import { dayLabel, formatResponseTime } from "./format.ts";

describe("statistics formatters", () => {
  it.each([
    [0, "0ms"],
    [999.4, "999ms"],
    [999.5, "1000ms"],
    [1000, "1.0s"],
    [2345, "2.3s"],
  ])("response time %d reads %s", (ms, text) => {
    expect(formatResponseTime(ms)).toBe(text);
  });

  it("labels a day with its own calendar day", () => {
    expect(dayLabel("2026-03-05")).toBe(new Date(2026, 2, 5).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
  });
});
