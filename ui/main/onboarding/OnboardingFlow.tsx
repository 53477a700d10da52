import type { ReactNode } from "react";
import { useOnboarding } from "../../shared/hooks/useOnboarding.ts";
import { FeaturesStep } from "./FeaturesStep.tsx";
import { onboardingScreen } from "./onboarding-screen.ts";
import { OnboardingLoading } from "./OnboardingLoading.tsx";
import { SupportStep } from "./SupportStep.tsx";
import { WelcomeStep } from "./WelcomeStep.tsx";

// The gate before the application: nothing of the main shell is mounted while a screen of the flow shows.
export function OnboardingFlow({ children }: { children: ReactNode }) {
  const { isLoading, shouldShow, currentStep } = useOnboarding();
  switch (onboardingScreen(isLoading, shouldShow, currentStep)) {
    case "loading":
      return <OnboardingLoading />;
    case "welcome":
      return <WelcomeStep />;
    case "features":
      return <FeaturesStep />;
    case "support":
      return <SupportStep />;
    case "app":
      return children;
  }
}
