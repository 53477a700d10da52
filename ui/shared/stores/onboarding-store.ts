// The first-run flow's progress, kept under "onboarding" in settings.json so a
// user who quits in the middle resumes at the same screen.
import { StoreOpener } from "./store-opener.ts";

export type OnboardingStep = "welcome" | "features" | "support" | "complete";

export interface OnboardingState {
  completed: boolean;
  currentStep: string; // one of OnboardingStep; other stored texts are kept as they are
}

export const DEFAULT_ONBOARDING_STATE: Readonly<OnboardingState> = Object.freeze({ completed: false, currentStep: "welcome" });

// Steps of an earlier, longer flow now open the features screen.
const legacySteps: Record<string, OnboardingStep> = { sandbox: "features", library: "features" };

const opener = new StoreOpener("settings.json", { onboarding: { ...DEFAULT_ONBOARDING_STATE } }, "retry");

export function readOnboardingState(stored: unknown): OnboardingState {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...DEFAULT_ONBOARDING_STATE };
  const state = { ...DEFAULT_ONBOARDING_STATE, ...(stored as Partial<OnboardingState>) };
  return { ...state, currentStep: legacySteps[state.currentStep] ?? state.currentStep };
}

export async function getOnboardingState(): Promise<OnboardingState> {
  const store = await opener.open();
  return readOnboardingState(await store.get("onboarding"));
}

// Every write replaces the whole object: the current state with the given fields laid over it.
export async function saveOnboardingState(changes: Partial<OnboardingState>): Promise<void> {
  const store = await opener.open();
  const state = { ...readOnboardingState(await store.get("onboarding")), ...changes };
  await store.set("onboarding", state);
  await store.save();
}

export function setOnboardingStep(step: string): Promise<void> {
  return saveOnboardingState({ currentStep: step });
}

export function completeOnboarding(): Promise<void> {
  return saveOnboardingState({ completed: true, currentStep: "complete" });
}

export async function shouldShowOnboarding(): Promise<boolean> {
  return !(await getOnboardingState()).completed;
}

export function resetOnboarding(): Promise<void> {
  return saveOnboardingState({ ...DEFAULT_ONBOARDING_STATE });
}
