import { useTranslation } from "react-i18next";
import { useAutostart } from "../../shared/hooks/useAutostart.ts";
import { Switch } from "../../shared/ui/Switch.tsx";
import { SettingRow } from "./SettingRow.tsx";

// A refused change is not reported: the switch keeps the state last read.
export function LaunchAtLoginRow() {
  const { t } = useTranslation();
  const { isEnabled, isLoading, enable, isEnabling, disable, isDisabling } = useAutostart();
  return (
    <SettingRow
      label={t("settings.launchAtLogin.title")}
      hint={t("settings.launchAtLogin.description")}
      htmlFor="launch-at-login"
      control={
        <Switch
          id="launch-at-login"
          checked={isEnabled}
          disabled={isLoading || isEnabling || isDisabling}
          onCheckedChange={(on) => (on ? enable() : disable())}
        />
      }
    />
  );
}
