import { useOnboarding } from "../../shared/hooks/useOnboarding.ts";
import { setOnboardingStep } from "../../shared/stores/onboarding-store.ts";

// A step button stores the target step, then lets the hook store it again and
// update the cache: the screen changes only once both saves succeeded. A failed
// save leaves the screen as it is; the user may press again.
export function useStepMove() {
  const { setStep, isSettingStep } = useOnboarding();
  const moveTo = async (step: string) => {
    try {
      await setOnboardingStep(step);
      await setStep(step);
    } catch (error) {
      console.error("Failed to save the onboarding step:", error);
    }
  };
  return { moveTo, isMoving: isSettingStep };
}
