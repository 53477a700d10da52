import { useTranslation } from "react-i18next";
import { useAppVersion } from "../shared/hooks/useAppVersion.ts";
import { useSettings } from "../shared/hooks/useSettings.ts";

export function AppVersion() {
  const { t } = useTranslation();
  const version = useAppVersion();
  const { settings } = useSettings();
  return (
    <div className="flex items-center gap-1.5 text-xs text-muted-foreground tabular-nums">
      <span>v{version ?? ""}</span>
      {settings.BETA_CHANNEL_ENABLED === true && (
        <span className="rounded-sm bg-brand/15 px-1 py-px text-[10px] font-semibold tracking-wide text-brand">{t("appVersion.beta")}</span>
      )}
    </div>
  );
}
