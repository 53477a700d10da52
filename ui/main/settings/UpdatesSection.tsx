import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { toast } from "../../shared/toast.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { Switch } from "../../shared/ui/Switch.tsx";
import type { UpdateChannel } from "../../shared/update-state.ts";
import { useUpdater } from "../updates/useUpdater.ts";
import { SettingRow } from "./SettingRow.tsx";

// The System section's Software Updates and Update Channel blocks.
export function UpdatesSection() {
  const { t } = useTranslation();
  const { settings, isLoading, updateSetting } = useSettings();
  const { isChecking, isInstalling, checkForUpdates, installUpdate } = useUpdater();
  const beta = settings.BETA_CHANNEL_ENABLED === true;

  const switchChannel = async (enabled: boolean) => {
    const channel: UpdateChannel = enabled ? "beta" : "stable";
    try {
      await updateSetting.mutateAsync({ key: "BETA_CHANNEL_ENABLED", value: enabled });
      toast.info(t(enabled ? "settings.betaChannelEnabled" : "settings.switchedToStable"));
      const result = await checkForUpdates({ silent: true, forceAllowDowngrades: true, channelOverride: channel });
      if (result.status === "available") {
        toast.info(t("settings.installingVersion", { version: result.update.version, channel }));
        if (await installUpdate({ allowDowngrades: true, channelOverride: channel })) toast.success(t("settings.channelSynced"));
      } else if (result.status === "none") {
        toast.success(t("settings.alreadyOnLatest", { channel }));
      } else {
        toast.error(t("settings.channelInstallFailed"));
      }
    } catch (error) {
      console.error("Failed to update channel preference:", error);
      toast.error(t("settings.channelUpdateFailed"));
    }
  };

  return (
    <div className="flex flex-col gap-6">
      <SettingRow
        label={t("settings.softwareUpdates.title")}
        hint={t("settings.softwareUpdates.description")}
        control={
          <Button variant="outline" size="sm" disabled={isChecking || isInstalling} onClick={() => void checkForUpdates()}>
            {isChecking ? <Spinner aria-hidden /> : <RefreshCw className="size-4" aria-hidden />}
            {t(isChecking ? "settings.softwareUpdates.checking" : "settings.softwareUpdates.checkForUpdates")}
          </Button>
        }
      />
      <SettingRow
        label={t("settings.updateChannel.title")}
        hint={
          <>
            {t("settings.updateChannel.description")}
            {beta && <span className="block">{t("settings.updateChannel.betaWarning")}</span>}
            {updateSetting.isError && <span className="block text-destructive">{t("settings.channelUpdateFailed")}</span>}
          </>
        }
        htmlFor="beta-channel-enabled"
        control={
          <Switch
            id="beta-channel-enabled"
            aria-label={t("accessibility.toggleBetaChannel")}
            checked={beta}
            disabled={isLoading || updateSetting.isPending}
            onCheckedChange={(value) => void switchChannel(value)}
          />
        }
      >
        {updateSetting.isPending && <p className="text-sm text-muted-foreground">{t("settings.savingPreference")}</p>}
      </SettingRow>
    </div>
  );
}
