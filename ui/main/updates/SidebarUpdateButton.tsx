import { Download } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { useSettings } from "../../shared/hooks/useSettings.ts";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { megabytes, progressPercent } from "../../shared/update-state.ts";
import { useUpdater } from "./useUpdater.ts";

// The update button in the sidebar's foot, with the download's progress under it.
export function SidebarUpdateButton() {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const { updateInfo, isInstalling, downloadProgress, downloadTotal, installUpdate } = useUpdater();
  const version = updateInfo?.version;
  const beta = settings.BETA_CHANNEL_ENABLED === true;
  // Shown only when the version's form agrees with the chosen channel.
  if (!version || beta !== version.includes("-")) return null;
  const percent = progressPercent(downloadProgress, downloadTotal);
  return (
    <div className="flex flex-col gap-1.5" data-testid="sidebar-update">
      <button
        type="button"
        disabled={isInstalling}
        onClick={() => void installUpdate()}
        className={cn(
          "flex h-9 w-full items-center gap-2.5 rounded-md bg-emerald-600/15 px-3 text-left text-sm font-medium text-emerald-700",
          "transition-colors outline-none hover:bg-emerald-600/25 focus-visible:ring-[3px] focus-visible:ring-ring/40",
          "disabled:opacity-80 dark:text-emerald-400",
        )}
      >
        {isInstalling ? <Spinner aria-hidden /> : <Download className="size-4 shrink-0" aria-hidden />}
        <span className="truncate">{isInstalling ? t("update.installing", { version }) : t("update.updateTo", { version })}</span>
      </button>
      {isInstalling && (
        <div className="flex flex-col gap-1 px-1">
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(percent)}
            className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
          >
            {downloadTotal > 0 ? (
              <div className="h-full rounded-full bg-emerald-600 transition-[width] duration-200" style={{ width: `${percent}%` }} />
            ) : (
              <div className="h-full w-1/3 animate-pulse rounded-full bg-emerald-600" />
            )}
          </div>
          <p className="text-xs text-muted-foreground">
            {downloadTotal > 0 ? `${megabytes(downloadProgress)} MB / ${megabytes(downloadTotal)} MB` : t("update.preparingDownload")}
          </p>
        </div>
      )}
    </div>
  );
}
