import { RefreshCw, RotateCcw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { invoke } from "../../shared/ipc.ts";
import { logFrontendEnvironment, setFrontendDebugMode } from "../../shared/logger/debug-logger.ts";
import { resetOnboarding } from "../../shared/stores/onboarding-store.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Switch } from "../../shared/ui/Switch.tsx";
import { SettingRow } from "./SettingRow.tsx";
import { SettingsSection } from "./SettingsSection.tsx";

interface SavedLogInfo {
  saved_filename: string | null;
}

const RELOAD_DELAY_MS = 1000;

export function DebugSection() {
  const { t } = useTranslation();
  const { settings, isLoading, updateSetting } = useSettings();

  const toggleDebugMode = async (enabled: boolean) => {
    try {
      await updateSetting.mutateAsync({ key: "DEBUG_MODE_ENABLED", value: enabled });
      const saved = await invoke<SavedLogInfo>("set_debug_mode", { enabled });
      setFrontendDebugMode(enabled);
      if (enabled) {
        await logFrontendEnvironment();
        toast.success(t("settings.debug.debugMode.enabled"));
      } else if (typeof saved?.saved_filename === "string" && saved.saved_filename !== "") {
        toast.success(t("settings.debug.debugMode.savedToDownloads", { filename: saved.saved_filename }));
      } else {
        toast.success(t("settings.debug.debugMode.disabled"));
      }
    } catch (error) {
      console.error("Failed to toggle debug mode:", error);
      toast.error(t("common.error"));
    }
  };

  const restartPromptWindow = async () => {
    try {
      await invoke("restart_prompt_window");
      toast.success(t("settings.debug.restartWindow.success"));
    } catch (error) {
      console.error("Failed to restart prompt window:", error);
      toast.error(t("settings.debug.restartWindow.error"));
    }
  };

  const resetTheOnboarding = async () => {
    try {
      await resetOnboarding();
      toast.success(t("settings.debug.resetOnboarding.success"));
      setTimeout(() => window.location.reload(), RELOAD_DELAY_MS);
    } catch (error) {
      console.error("Failed to reset onboarding:", error);
      toast.error(t("common.error"));
    }
  };

  return (
    <SettingsSection title={t("settings.debug.title")} description={t("settings.debug.description")}>
      <div className="flex flex-col gap-6">
        <SettingRow
          label={t("settings.debug.debugMode.title")}
          hint={t("settings.debug.debugMode.description")}
          control={
            <Switch
              id="debug-mode-enabled"
              aria-label={t("settings.debug.debugMode.toggle")}
              checked={settings.DEBUG_MODE_ENABLED === true}
              disabled={isLoading || updateSetting.isPending}
              onCheckedChange={(value) => void toggleDebugMode(value)}
            />
          }
        />
        <div className="border-t pt-6">
          <SettingRow
            label={t("settings.debug.restartWindow.title")}
            hint={t("settings.debug.restartWindow.description")}
            control={
              <Button variant="outline" size="sm" className="max-sm:w-full" onClick={() => void restartPromptWindow()}>
                <RefreshCw className="size-4" aria-hidden />
                {t("settings.debug.restartWindow.button")}
              </Button>
            }
          />
        </div>
        <div className="border-t pt-6">
          <SettingRow
            label={t("settings.debug.resetOnboarding.title")}
            hint={t("settings.debug.resetOnboarding.description")}
            control={
              <Button variant="outline" size="sm" onClick={() => void resetTheOnboarding()}>
                <RotateCcw className="size-4" aria-hidden />
                {t("settings.debug.resetOnboarding.button")}
              </Button>
            }
          />
        </div>
      </div>
    </SettingsSection>
  );
}
