import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../shared/query-client.ts";
import { ThemeProvider } from "../shared/settings/ThemeProvider.tsx";
import { FirstFrame } from "./FirstFrame.tsx";
import { LanguageSync } from "./LanguageSync.tsx";
import { MainShell } from "./MainShell.tsx";
import { OnboardingFlow } from "./onboarding/OnboardingFlow.tsx";

// The window's one query cache, for the lifetime of the page.
const queryClient = createQueryClient();

export function AppRoot() {
  return (
    <QueryClientProvider client={queryClient}>
      <LanguageSync />
      <ThemeProvider>
        <OnboardingFlow>
          <MainShell />
        </OnboardingFlow>
      </ThemeProvider>
      {/* After the theme's provider, whose effect applies the theme first. */}
      <FirstFrame />
    </QueryClientProvider>
  );
}
