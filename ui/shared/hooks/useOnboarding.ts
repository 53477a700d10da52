import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import {
  completeOnboarding,
  DEFAULT_ONBOARDING_STATE,
  getOnboardingState,
  setOnboardingStep,
  shouldShowOnboarding,
  type OnboardingState,
} from "../stores/onboarding-store.ts";

export const ONBOARDING_QUERY_KEY = ["onboarding"] as const;
export const SHOULD_SHOW_QUERY_KEY = ["onboarding", "shouldShow"] as const;

export function useOnboarding() {
  const client = useQueryClient();
  const state = useQuery({ queryKey: ONBOARDING_QUERY_KEY, queryFn: getOnboardingState });
  const shouldShow = useQuery({ queryKey: SHOULD_SHOW_QUERY_KEY, queryFn: shouldShowOnboarding });
  const setStep = useMutation({
    mutationFn: (step: string) => setOnboardingStep(step),
    onSuccess: (_result, step) =>
      client.setQueryData<OnboardingState>(ONBOARDING_QUERY_KEY, (old) => ({ ...(old ?? DEFAULT_ONBOARDING_STATE), currentStep: step })),
  });
  const complete = useMutation({
    mutationFn: () => completeOnboarding(),
    onSuccess: () => {
      client.setQueryData<OnboardingState>(ONBOARDING_QUERY_KEY, (old) => ({
        ...(old ?? DEFAULT_ONBOARDING_STATE),
        completed: true,
        currentStep: "complete",
      }));
      client.setQueryData(SHOULD_SHOW_QUERY_KEY, false);
    },
  });

  const current = state.data ?? DEFAULT_ONBOARDING_STATE;
  return {
    state: current,
    currentStep: current.currentStep,
    isCompleted: current.completed,
    shouldShow: shouldShow.data ?? false,
    isLoading: state.isLoading || shouldShow.isLoading,
    isError: state.isError,
    error: state.error,
    setStep: setStep.mutateAsync,
    isSettingStep: setStep.isPending,
    complete: complete.mutateAsync,
    isCompleting: complete.isPending,
  };
}
