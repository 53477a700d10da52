import { useTranslation } from "react-i18next";
import { DragStrip } from "../DragStrip.tsx";

export function OnboardingLoading() {
  const { t } = useTranslation();
  return (
    <div className="flex h-screen items-center justify-center bg-background text-foreground">
      <DragStrip />
      <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
        <span className="size-4 animate-spin rounded-full border-2 border-muted-foreground/30 border-t-muted-foreground" aria-hidden />
        {t("common.loading")}
      </div>
    </div>
  );
}
