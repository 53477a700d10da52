import { ArrowRight } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../shared/ui/Button.tsx";
import { BackButton } from "./BackButton.tsx";
import { FadeUp } from "./FadeUp.tsx";
import { FeatureSlide } from "./FeatureSlide.tsx";
import { PromptGridIllustration } from "./illustrations/PromptGridIllustration.tsx";
import { PromptWindowIllustration } from "./illustrations/PromptWindowIllustration.tsx";
import { TransformIllustration } from "./illustrations/TransformIllustration.tsx";
import { OnboardingScreen } from "./OnboardingScreen.tsx";
import { StepIndicator } from "./StepIndicator.tsx";
import { useStepMove } from "./useStepMove.ts";

const slides = [
  { key: "slide1", illustration: <TransformIllustration /> },
  { key: "slide2", illustration: <PromptWindowIllustration /> },
  { key: "slide3", illustration: <PromptGridIllustration /> },
] as const;

export function FeaturesStep() {
  const { t } = useTranslation();
  const { moveTo, isMoving } = useStepMove();
  return (
    <OnboardingScreen width="wide">
      <BackButton disabled={isMoving} onClick={() => void moveTo("welcome")} />
      <StepIndicator step={2} />
      <div className="flex w-full flex-col gap-8">
        {slides.map((slide, i) => (
          <FeatureSlide
            key={slide.key}
            delay={i * 0.1}
            illustration={slide.illustration}
            title={t(`onboarding.features.${slide.key}.title`)}
            description={t(`onboarding.features.${slide.key}.description`)}
          />
        ))}
      </div>
      <FadeUp delay={0.3}>
        <Button autoFocus className="h-10 px-6" disabled={isMoving} onClick={() => void moveTo("support")}>
          {t("onboarding.features.continue")}
          <ArrowRight aria-hidden />
        </Button>
      </FadeUp>
    </OnboardingScreen>
  );
}
