import { Check, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { ConfirmDialog } from "../../shared/ui/ConfirmDialog.tsx";
import { clearAllAppData } from "./clear-all-app-data.ts";

const reloadDelayMs = 1000;

export function DangerZoneSection() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [clearing, setClearing] = useState(false);

  const confirm = async () => {
    setClearing(true);
    try {
      const notCleared = await clearAllAppData();
      if (notCleared.length > 0) {
        // The dialog stays open: what is named here is still stored.
        toast.error(t("common.error"), {
          description: notCleared.map((group) => t(`settings.dangerZone.clearDialog.items.${group}`)).join(", "),
        });
        return;
      }
      toast.success(t("settings.dangerZone.clearData.success"));
      setOpen(false);
      // The main window starts over, from the onboarding's first step.
      setTimeout(() => window.location.reload(), reloadDelayMs);
    } catch {
      toast.error(t("common.error"));
    } finally {
      setClearing(false);
    }
  };

  return (
    <div className="flex items-center justify-between gap-6">
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium">{t("settings.dangerZone.clearData.title")}</span>
        <p className="text-sm text-muted-foreground">{t("settings.dangerZone.clearData.description")}</p>
      </div>
      <Button variant="destructive" size="sm" onClick={() => setOpen(true)}>
        {t("settings.dangerZone.clearData.button")}
      </Button>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        variant="destructive"
        title={t("settings.dangerZone.clearDialog.title")}
        description={t("settings.dangerZone.clearDialog.description")}
        cancelLabel={t("common.cancel")}
        confirmLabel={t("settings.dangerZone.clearDialog.confirm")}
        pendingLabel={t("settings.dangerZone.clearDialog.clearing")}
        pending={clearing}
        onConfirm={confirm}
      >
        <ul className="flex flex-col gap-1.5 text-sm">
          {(["prompts", "apiKeys", "settings"] as const).map((group) => (
            <li key={group} className="flex items-center gap-2">
              <Check className="size-4 shrink-0 text-destructive" aria-hidden />
              {t(`settings.dangerZone.clearDialog.items.${group}`)}
            </li>
          ))}
        </ul>
        <div className="flex items-center gap-2 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm font-medium text-destructive">
          <TriangleAlert className="size-4 shrink-0" aria-hidden />
          {t("settings.dangerZone.clearDialog.warning")}
        </div>
      </ConfirmDialog>
    </div>
  );
}
