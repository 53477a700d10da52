import { useTranslation } from "react-i18next";
import { useTheme } from "../../shared/hooks/useTheme.ts";
import { THEMES } from "../../shared/stores/theme-store.ts";
import { ChoiceButtons } from "./ChoiceButtons.tsx";
import { SettingRow } from "./SettingRow.tsx";

export function AppearanceRow() {
  const { t } = useTranslation();
  const { theme, setTheme } = useTheme();
  return (
    <SettingRow label={t("settings.appearance.title")} hint={t("settings.appearance.description")}>
      <ChoiceButtons
        label={t("settings.appearance.title")}
        choices={THEMES.map((value) => ({ value, label: t(`settings.appearance.${value}`) }))}
        current={theme}
        pending={setTheme.isPending}
        error={setTheme.isError ? setTheme.error : undefined}
        onChoose={(value) => setTheme.mutate(value)}
      />
    </SettingRow>
  );
}
