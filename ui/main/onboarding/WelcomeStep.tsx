import { ArrowRight } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../shared/ui/Button.tsx";
import { FadeUp } from "./FadeUp.tsx";
import { WelcomeIllustration } from "./illustrations/WelcomeIllustration.tsx";
import { LanguageSwitcher } from "./LanguageSwitcher.tsx";
import { OnboardingScreen } from "./OnboardingScreen.tsx";
import { StepIndicator } from "./StepIndicator.tsx";
import { useStepMove } from "./useStepMove.ts";

export function WelcomeStep() {
  const { t } = useTranslation();
  const { moveTo, isMoving } = useStepMove();
  return (
    <OnboardingScreen width="narrow" className="text-center">
      <LanguageSwitcher />
      <StepIndicator step={1} />
      <FadeUp>
        <WelcomeIllustration />
      </FadeUp>
      <FadeUp delay={0.1}>
        <h1 className="text-2xl font-semibold tracking-tight text-balance">{t("onboarding.welcome.title")}</h1>
      </FadeUp>
      <FadeUp delay={0.2}>
        <p className="text-sm text-muted-foreground">{t("onboarding.welcome.description")}</p>
      </FadeUp>
      <FadeUp delay={0.3}>
        <Button autoFocus className="h-10 px-6" disabled={isMoving} onClick={() => void moveTo("features")}>
          {t("onboarding.welcome.getStarted")}
          <ArrowRight aria-hidden />
        </Button>
      </FadeUp>
    </OnboardingScreen>
  );
}
