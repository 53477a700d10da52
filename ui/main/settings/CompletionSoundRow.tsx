import { useTranslation } from "react-i18next";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { Switch } from "../../shared/ui/Switch.tsx";
import { SettingRow } from "./SettingRow.tsx";

export function CompletionSoundRow() {
  const { t } = useTranslation();
  const { settings, isLoading, updateSetting } = useSettings();
  return (
    <SettingRow
      label={t("settings.sound.title")}
      hint={t("settings.sound.description")}
      htmlFor="sound-enabled"
      control={
        <Switch
          id="sound-enabled"
          checked={settings.SOUND_ENABLED === true}
          disabled={isLoading || updateSetting.isPending}
          onCheckedChange={(value) => updateSetting.mutate({ key: "SOUND_ENABLED", value })}
        />
      }
    />
  );
}
