import { useTranslation } from "react-i18next";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { Switch } from "../../shared/ui/Switch.tsx";
import { errorMessage } from "../error-message.ts";

// Streamed or whole answers. It shows the state of the page's one settings
// update, whichever switch started it.
export function StreamingRow() {
  const { t } = useTranslation();
  const { settings, isLoading, updateSetting } = useSettings();
  const failure = updateSetting.isError ? errorMessage(updateSetting.error) || t("settings.api.streaming.updateFailed") : null;
  return (
    <div className="flex items-start justify-between gap-6">
      <div className="flex min-w-0 flex-col gap-0.5">
        <label htmlFor="streaming-enabled" className="text-sm font-medium">
          {t("settings.api.streaming.title")}
        </label>
        <p className="text-sm text-muted-foreground">{t("settings.api.streaming.description")}</p>
        {failure ? (
          <p role="alert" className="text-sm text-destructive">
            {failure}
          </p>
        ) : null}
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1">
        <Switch
          id="streaming-enabled"
          aria-label={t("settings.api.streaming.toggle")}
          checked={settings.STREAMING_ENABLED === true}
          disabled={isLoading || updateSetting.isPending}
          onCheckedChange={(value) => updateSetting.mutate({ key: "STREAMING_ENABLED", value })}
        />
        {updateSetting.isPending ? <span className="text-xs text-muted-foreground">{t("settings.api.streaming.saving")}</span> : null}
      </div>
    </div>
  );
}
