// The main window's update controls: the known update, a check through the
// core, and the install through the updater service followed by a restart.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { invoke, listen, type UnlistenFn } from "../../shared/ipc.ts";
import { toast } from "../../shared/toast.ts";
import {
  UPDATE_AVAILABLE_EVENT,
  UPDATE_CLEARED_EVENT,
  channelOfUpdate,
  updateStateStore,
  type UpdateAvailablePayload,
  type UpdateChannel,
  type UpdateInfo,
} from "../../shared/update-state.ts";
import * as updater from "../../shared/updater.ts";

export interface CheckOptions {
  silent?: boolean;
  forceAllowDowngrades?: boolean;
  channelOverride?: UpdateChannel;
}

export interface InstallOptions {
  allowDowngrades?: boolean;
  channelOverride?: UpdateChannel;
}

export type CheckResult = { status: "available"; update: UpdateInfo } | { status: "none" } | { status: "error"; error: unknown };

export function useUpdater() {
  const { t } = useTranslation();
  const { settings, isLoading: settingsLoading } = useSettings();
  const channel: UpdateChannel = settings.BETA_CHANNEL_ENABLED === true ? "beta" : "stable";
  const [isChecking, setIsChecking] = useState(false);
  const [isInstalling, setIsInstalling] = useState(false);
  const [updateInfo, setUpdateInfoState] = useState<UpdateInfo | null>(null);
  const [downloadProgress, setDownloadProgress] = useState(0);
  const [downloadTotal, setDownloadTotal] = useState(0);
  // What the instance knows right now, also before React renders again.
  const known = useRef<UpdateInfo | null>(null);
  const setUpdateInfo = useCallback((update: UpdateInfo | null) => {
    known.current = update;
    setUpdateInfoState(update);
  }, []);

  useEffect(() => {
    let active = true;
    const unlisteners: Promise<UnlistenFn>[] = [
      listen<UpdateAvailablePayload>(UPDATE_AVAILABLE_EVENT, (event) => {
        console.log("Received update-available event:", event.payload);
        setUpdateInfo(event.payload.update);
      }),
      listen(UPDATE_CLEARED_EVENT, () => {
        console.log("Received update-cleared event");
        setUpdateInfo(null);
      }),
    ];
    if (!settingsLoading) {
      void (async () => {
        try {
          const stored = await updateStateStore.getAvailableUpdate();
          if (!active || !stored) return;
          const storedChannel = channelOfUpdate(stored);
          if (storedChannel !== channel) {
            console.log(`Clearing stale update: ${stored.version} (${storedChannel}) doesn't match current channel (${channel})`);
            await updateStateStore.clearUpdate();
            return;
          }
          setUpdateInfo(stored);
        } catch (error) {
          console.error("Failed to load initial update state:", error);
        }
      })();
    }
    return () => {
      active = false;
      for (const unlisten of unlisteners) void unlisten.then((stop) => stop()).catch(() => undefined);
    };
  }, [channel, settingsLoading, setUpdateInfo]);

  const checkForUpdates = useCallback(
    async (options: CheckOptions = {}): Promise<CheckResult> => {
      setIsChecking(true);
      try {
        const update = await invoke<UpdateInfo | null>("check_for_updates", {
          channelOverride: options.channelOverride ?? null,
          allowDowngrades: options.forceAllowDowngrades ?? false,
        });
        if (update) {
          setUpdateInfo(update);
          if (!options.silent) toast.success(t("settings.softwareUpdates.updateAvailable", { version: update.version }));
          return { status: "available", update };
        }
        setUpdateInfo(null);
        if (!options.silent) toast.info(t("settings.softwareUpdates.upToDate"));
        return { status: "none" };
      } catch (error) {
        console.error("Failed to check for updates:", error);
        if (!options.silent) toast.error(t("settings.softwareUpdates.checkFailed"));
        return { status: "error", error };
      } finally {
        setIsChecking(false);
      }
    },
    [setUpdateInfo, t],
  );

  const installUpdate = useCallback(
    async (options: InstallOptions = {}): Promise<boolean> => {
      if (!known.current) {
        toast.error(t("settings.softwareUpdates.noUpdateToInstall"));
        return false;
      }
      setIsInstalling(true);
      setDownloadProgress(0);
      setDownloadTotal(0);
      const installChannel = options.channelOverride ?? channel;
      try {
        const update = await updater.check({
          allowDowngrades: options.allowDowngrades ?? false,
          headers: { "X-Channel": installChannel },
        });
        if (!update) {
          setUpdateInfo(null);
          setIsInstalling(false);
          toast.info(t("settings.softwareUpdates.upToDate"));
          return false;
        }
        await update.downloadAndInstall((event) => {
          if (event.event === "Started") {
            const length = event.data.contentLength ?? 0;
            setDownloadProgress(0);
            setDownloadTotal(length);
            console.log(`Started downloading ${event.data.contentLength} bytes`);
          } else if (event.event === "Progress") {
            const chunk = event.data.chunkLength ?? 0;
            setDownloadProgress((downloaded) => downloaded + chunk);
          } else {
            console.log("Download finished");
          }
        });
      } catch (error) {
        console.error("Failed to install update:", error);
        toast.error(t("settings.softwareUpdates.installFailed"));
        setIsInstalling(false);
        return false;
      }
      console.log("Update installed");
      setIsInstalling(false);
      toast.success(t("update.updateInstalled"));
      // The stored update is gone before the restart, so the new version
      // never offers itself as an update.
      try {
        await updateStateStore.clearUpdate();
        setUpdateInfo(null);
      } catch (error) {
        console.error("Failed to clear update state:", error);
      }
      try {
        await updater.relaunch();
        return true;
      } catch (error) {
        console.error("Failed to relaunch app:", error);
        toast.error(t("update.relaunchFailed"));
        return false;
      }
    },
    [channel, setUpdateInfo, t],
  );

  return { isChecking, isInstalling, updateInfo, downloadProgress, downloadTotal, checkForUpdates, installUpdate };
}
