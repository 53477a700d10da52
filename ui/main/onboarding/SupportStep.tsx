import { ArrowRight, Mail } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useOnboarding } from "../../shared/hooks/useOnboarding.ts";
import { useEffectiveTheme } from "../../shared/hooks/useEffectiveTheme.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Toaster } from "../../shared/ui/Toaster.tsx";
import { BackButton } from "./BackButton.tsx";
import { FadeUp } from "./FadeUp.tsx";
import { ChatIllustration } from "./illustrations/ChatIllustration.tsx";
import { OnboardingScreen } from "./OnboardingScreen.tsx";
import { StepIndicator } from "./StepIndicator.tsx";
import { SUPPORT_EMAIL, writeToSupport } from "./support-address.ts";
import { useStepMove } from "./useStepMove.ts";

export function SupportStep() {
  const { t } = useTranslation();
  const { moveTo, isMoving } = useStepMove();
  const { complete, isCompleting } = useOnboarding();
  const finish = () => complete().catch((error: unknown) => console.error("Failed to complete onboarding:", error));
  const theme = useEffectiveTheme();
  const writeMail = () => writeToSupport({ copied: t("common.copied"), failed: t("common.error") });
  return (
    <>
      {/* The main shell's toast area is not mounted during onboarding. */}
      <Toaster theme={theme} />
      <OnboardingScreen width="narrow" className="text-center">
        <BackButton disabled={isMoving || isCompleting} onClick={() => void moveTo("features")} />
        <StepIndicator step={3} />
        <ChatIllustration />
        <FadeUp delay={0.15}>
          <h1 className="text-2xl font-semibold tracking-tight">{t("onboarding.support.title")}</h1>
        </FadeUp>
        <FadeUp delay={0.25}>
          <p className="text-sm text-muted-foreground">{t("onboarding.support.description")}</p>
        </FadeUp>
        <FadeUp delay={0.35}>
          <Button variant="outline" className="h-10 px-5" onClick={() => void writeMail()}>
            <Mail aria-hidden />
            {SUPPORT_EMAIL}
          </Button>
        </FadeUp>
        <FadeUp delay={0.45}>
          <Button autoFocus className="h-10 px-6" disabled={isCompleting || isMoving} onClick={() => void finish()}>
            {t("onboarding.support.continue")}
            <ArrowRight aria-hidden />
          </Button>
        </FadeUp>
      </OnboardingScreen>
    </>
  );
}
