import { Gift } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../cn.ts";
import { invoke } from "../ipc.ts";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip.tsx";
import { useAvailableUpdate } from "./useAvailableUpdate.ts";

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
