import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { ONBOARDING_STEP_COUNT } from "./onboarding-screen.ts";

export function StepIndicator({ step }: { step: number }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-center gap-2">
      <p className="text-xs text-muted-foreground">{t("onboarding.stepIndicator", { step, total: ONBOARDING_STEP_COUNT })}</p>
      <div className="flex gap-1.5" aria-hidden>
        {Array.from({ length: ONBOARDING_STEP_COUNT }, (_, i) => (
          <span key={i} className={cn("h-1.5 w-6 rounded-full transition-colors duration-300", i < step ? "bg-foreground" : "bg-border")} />
        ))}
      </div>
    </div>
  );
}
