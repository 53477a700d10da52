// What the main window shows while the first-run flow decides, on every render.
export type OnboardingScreen = "loading" | "app" | "welcome" | "features" | "support";

export function onboardingScreen(isLoading: boolean, shouldShow: boolean, currentStep: string): OnboardingScreen {
  if (isLoading) return "loading";
  if (!shouldShow) return "app";
  if (currentStep === "welcome" || currentStep === "features" || currentStep === "support") return currentStep;
  // "complete", and any step this build does not know, shows the application.
  return "app";
}

export const ONBOARDING_STEP_COUNT = 3;
