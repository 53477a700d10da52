import { ListChecks, RotateCcw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useChecklist } from "../../shared/hooks/useChecklist.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { SettingsSection } from "../settings/SettingsSection.tsx";
import { ChecklistSettingsBlock } from "./ChecklistSettingsBlock.tsx";

// Brings a hidden checklist back and starts it over; no confirmation, no toast.
export function ChecklistSettingsSection() {
  const { t } = useTranslation();
  const { isOnboardingComplete, isDismissed, undismiss, reset } = useChecklist();
  if (!isOnboardingComplete) return null;
  return (
    <SettingsSection title={t("settings.checklist.title")} description={t("settings.checklist.description")}>
      <div className="flex flex-col gap-6">
        {isDismissed && (
          <ChecklistSettingsBlock
            title={t("settings.checklist.show.title")}
            text={t("settings.checklist.show.description")}
            action={
              <Button variant="outline" size="sm" className="w-full sm:w-auto" onClick={undismiss}>
                <ListChecks aria-hidden />
                {t("settings.checklist.show.button")}
              </Button>
            }
          />
        )}
        <ChecklistSettingsBlock
          title={t("settings.checklist.reset.title")}
          text={t("settings.checklist.reset.description")}
          action={
            <Button variant="outline" size="sm" className="w-full sm:w-auto" onClick={reset}>
              <RotateCcw aria-hidden />
              {t("settings.checklist.reset.button")}
            </Button>
          }
        />
      </div>
    </SettingsSection>
  );
}
