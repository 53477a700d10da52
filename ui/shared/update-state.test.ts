import { describe, expect, it } from "vitest";
import { channelFromVersion, channelOfUpdate, megabytes, progressPercent } from "./update-state.ts";

describe("update channels", () => {
  it.each([
    ["2.1.0-beta.3", "beta", "beta"],
    ["2.1.0-beta.3", "stable", "stable"],
    ["2.1.0", null, "stable"],
    ["2.1.0-rc.1", null, "beta"],
    ["2.1.0", "nightly", "stable"],
    ["2.1.0-rc.1", "Beta", "beta"],
  ] as const)("%s stored on %s counts as %s", (version, channel, expected) => {
    expect(channelOfUpdate({ version, channel })).toBe(expected);
  });

  it("takes a dash anywhere as a beta version", () => {
    expect(channelFromVersion("2.0.0+build-7")).toBe("beta");
    expect(channelFromVersion("2.0.0")).toBe("stable");
  });
});

describe("download progress", () => {
  it.each([
    [5_242_880, 10_485_760, "5.0", "10.0", 50],
    [0, 0, "0.0", "0.0", 0],
    [1_100_000, 1_000_000, "1.0", "1.0", 100],
    [52_429, 1_048_576, "0.1", "1.0", 5],
  ])("%i of %i bytes", (downloaded, total, shown, totalShown, percent) => {
    expect(megabytes(downloaded)).toBe(shown);
    expect(megabytes(total)).toBe(totalShown);
    expect(Math.round(progressPercent(downloaded, total))).toBe(percent);
  });
});
