import { useTranslation } from "react-i18next";
import { useLanguage } from "../../shared/i18n/useLanguage.ts";
import { ChoiceButtons } from "./ChoiceButtons.tsx";
import { SettingRow } from "./SettingRow.tsx";

// Each language under its own name, not translated.
export function LanguageRow() {
  const { t } = useTranslation();
  const { language, supportedLanguages, changeLanguage } = useLanguage();
  return (
    <SettingRow label={t("settings.language.title")} hint={t("settings.language.description")}>
      <ChoiceButtons
        label={t("settings.language.title")}
        choices={Object.entries(supportedLanguages).map(([value, label]) => ({ value, label, lang: value }))}
        current={language}
        pending={changeLanguage.isPending}
        error={changeLanguage.isError ? changeLanguage.error : undefined}
        onChoose={(code) => changeLanguage.mutate(code)}
      />
    </SettingRow>
  );
}
