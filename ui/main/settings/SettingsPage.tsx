import { useTranslation } from "react-i18next";
import { ChecklistSettingsSection } from "../checklist/ChecklistSettingsSection.tsx";
import { PageTitle } from "../PageTitle.tsx";
import { ApiConfigurationSection } from "./ApiConfigurationSection.tsx";
import { DangerZoneSection } from "./DangerZoneSection.tsx";
import { DebugSection } from "./DebugSection.tsx";
import { HelpSection } from "./HelpSection.tsx";
import { PermissionsSection } from "./PermissionsSection.tsx";
import { SettingsSection } from "./SettingsSection.tsx";
import { ShortcutsSection } from "./ShortcutsSection.tsx";
import { SystemSection } from "./SystemSection.tsx";

// The section cards in their fixed order: System, Universal Prompt Window, API
// Configuration, Permissions, Help & Support, Debug & Troubleshooting, Getting
// Started Checklist, Danger Zone. Sections whose parts are not built yet are left out.
export function SettingsPage() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-8">
      <PageTitle>{t("settings.title")}</PageTitle>
      <SettingsSection title={t("settings.sections.system")} description={t("settings.appearance.description")}>
        <SystemSection />
      </SettingsSection>
      <ShortcutsSection />
      <ApiConfigurationSection />
      <SettingsSection title={t("settings.permissions.title")} description={t("settings.permissions.description")}>
        <PermissionsSection />
      </SettingsSection>
      <HelpSection />
      <DebugSection />
      <ChecklistSettingsSection />
      <SettingsSection destructive title={t("settings.dangerZone.title")} description={t("settings.dangerZone.description")}>
        <DangerZoneSection />
      </SettingsSection>
    </div>
  );
}
