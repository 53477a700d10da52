import { Sparkles } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../shared/ui/Button.tsx";

export function ChecklistCompleteCard({ onDismiss }: { onDismiss: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-center gap-2 py-3 text-center">
      <Sparkles className="size-8 text-yellow-500" aria-hidden />
      <p className="text-sm font-semibold">{t("checklist.complete.title")}</p>
      <p className="text-xs text-muted-foreground">{t("checklist.complete.description")}</p>
      <Button variant="outline" size="sm" className="mt-1" onClick={onDismiss}>
        {t("checklist.complete.dismiss")}
      </Button>
    </div>
  );
}
