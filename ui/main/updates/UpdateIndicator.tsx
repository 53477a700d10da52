import { Gift } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { invoke } from "../../shared/ipc.ts";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../shared/ui/Tooltip.tsx";
import { updateStateStore, type UpdateInfo } from "../../shared/update-state.ts";

// The prompt window's view of the stored update, following every change of it.
export function useAvailableUpdate() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    void (async () => {
      try {
        const stored = await updateStateStore.getAvailableUpdate();
        if (!active) return;
        setUpdate(stored);
        setIsLoading(false);
        const stop = await updateStateStore.onUpdate((next) => setUpdate(next));
        if (active) unlisten = stop;
        else stop();
      } catch {
        if (active) setIsLoading(false);
      }
    })();
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
  return { update, isLoading };
}

// A badge for any stored update; a click brings the main window forward.
export function UpdateIndicator({ className, tooltipSide = "left" }: { className?: string; tooltipSide?: "top" | "right" | "bottom" | "left" }) {
  const { t } = useTranslation();
  const { update, isLoading } = useAvailableUpdate();
  if (isLoading || !update) return null;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={t("updateIndicator.updateAvailable", { version: update.version })}
          onClick={() => invoke("show_main_window").catch((error: unknown) => console.error("Failed to show main window:", error))}
          className={cn("relative flex size-7 items-center justify-center rounded-full border border-border/60", className)}
        >
          <Gift className="size-4 text-amber-500" aria-hidden />
          <span className="absolute -top-0.5 -right-0.5 size-2 animate-pulse rounded-full bg-amber-500" />
        </button>
      </TooltipTrigger>
      <TooltipContent side={tooltipSide}>
        <div className="flex flex-col">
          <span>{t("updateIndicator.updateAvailable", { version: update.version })}</span>
          <span className="text-muted-foreground">{t("updateIndicator.openMainToInstall")}</span>
        </div>
      </TooltipContent>
    </Tooltip>
  );
}
