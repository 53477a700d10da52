import { describe, expect, it } from "vitest";
import { onboardingScreen } from "./onboarding-screen.ts";

describe("what the main window shows", () => {
  it.each([
    [true, true, "welcome", "loading"],
    [false, true, "welcome", "welcome"],
    [false, true, "features", "features"],
    [false, true, "support", "support"],
    [false, true, "complete", "app"],
    // completed false but a step this build does not know: the application
    [false, true, "tour", "app"],
    // completed true (or a store that cannot be read), whatever the step
    [false, false, "welcome", "app"],
  ])("loading %s, shouldShow %s, step %s shows %s", (isLoading, shouldShow, step, expected) => {
    expect(onboardingScreen(isLoading, shouldShow, step)).toBe(expected);
  });
});
