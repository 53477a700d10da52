import { BarChart3, History, LifeBuoy, ListTodo, Settings, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useChecklist } from "../shared/hooks/useChecklist.ts";
import { useEffectiveTheme } from "../shared/hooks/useEffectiveTheme.ts";
import { useShellEvent } from "../shared/hooks/useShellEvent.ts";
import { Toaster } from "../shared/ui/Toaster.tsx";
import { TooltipProvider } from "../shared/ui/Tooltip.tsx";
import { ApiKeyBanner } from "./ApiKeyBanner.tsx";
import { AppVersion } from "./AppVersion.tsx";
import { checklistEdgeGapPx, GettingStartedChecklist } from "./checklist/GettingStartedChecklist.tsx";
import { DragStrip } from "./DragStrip.tsx";
import { HistoryPage } from "./history/HistoryPage.tsx";
import { PromptsPage } from "./prompts/PromptsPage.tsx";
import { SettingsPage } from "./settings/SettingsPage.tsx";
import { StatisticsPage } from "./statistics/StatisticsPage.tsx";
import { SidebarButton } from "./SidebarButton.tsx";
import { SidebarUpdateButton } from "./updates/SidebarUpdateButton.tsx";

export type Page = "prompts" | "history" | "statistics" | "settings";

// The sidebar's pages in their fixed order.
const navigation: { page: Page; label: string; icon: LucideIcon }[] = [
  { page: "prompts", label: "sidebar.prompts", icon: ListTodo },
  { page: "history", label: "sidebar.history", icon: History },
  { page: "statistics", label: "sidebar.statistics", icon: BarChart3 },
  { page: "settings", label: "sidebar.settings", icon: Settings },
];

export const NAVIGATE_TO_SUPPORT_EVENT = "navigate-to-support";
const supportScrollDelayMs = 100;

export function MainShell() {
  const { t } = useTranslation();
  const theme = useEffectiveTheme();
  const { markTabVisited } = useChecklist();
  // The window opens on the prompt library.
  const [page, setPage] = useState<Page>("prompts");
  // The settings page's identity: each opening builds it afresh.
  const [settingsGeneration, setSettingsGeneration] = useState(0);

  const goTo = (next: Page) => {
    setPage(next);
    if (next === "history" || next === "statistics") markTabVisited(next);
  };
  const openSettings = () => {
    goTo("settings");
    setSettingsGeneration((generation) => generation + 1);
  };
  const openSupport = () => {
    openSettings();
    setTimeout(
      () => document.getElementById("help-support")?.scrollIntoView({ behavior: "smooth", block: "center" }),
      supportScrollDelayMs,
    );
  };

  // The tray's Contact Support item, after the core brought the window forward.
  useShellEvent(NAVIGATE_TO_SUPPORT_EVENT, openSupport);

  return (
    <TooltipProvider>
      <DragStrip />
      <div className="flex h-screen overflow-hidden bg-background text-foreground">
        <aside className="flex w-56 shrink-0 flex-col border-r bg-sidebar px-3 pt-16 pb-4">
          <nav className="flex flex-col gap-1">
            {navigation.map((entry) => (
              <SidebarButton
                key={entry.page}
                icon={entry.icon}
                label={t(entry.label)}
                active={page === entry.page}
                onClick={entry.page === "settings" ? openSettings : () => goTo(entry.page)}
              />
            ))}
          </nav>
          <div className="mt-auto flex flex-col gap-3 border-t pt-3">
            <SidebarUpdateButton />
            <SidebarButton icon={LifeBuoy} label={t("sidebar.contact")} onClick={openSupport} />
            <div className="px-3">
              <AppVersion />
            </div>
          </div>
        </aside>
        <div className="flex min-w-0 flex-1 flex-col">
          <ApiKeyBanner onOpenSettings={openSettings} />
          {page === "history" ? (
            // The history scrolls only its own list, in the whole remaining height.
            <main className="min-h-0 flex-1 overflow-hidden">
              <div className="mx-auto flex h-full w-full max-w-[1024px] flex-col px-8 pt-16 pb-8">
                <HistoryPage />
              </div>
            </main>
          ) : (
            <main className="min-h-0 flex-1 overflow-y-auto">
              <div className="mx-auto w-full max-w-[1024px] px-8 pt-16 pb-8">
                {page === "prompts" && <PromptsPage />}
                {page === "statistics" && <StatisticsPage />}
                {page === "settings" && <SettingsPage key={settingsGeneration} />}
              </div>
            </main>
          )}
          {/* Under the page, not over it: the panel covers nothing and narrows no page. */}
          <GettingStartedChecklist />
        </div>
      </div>
      {/* The toasts keep the panel's distance to the window's edge: they stand over it, not over the page. */}
      <Toaster theme={theme} offset={checklistEdgeGapPx} />
    </TooltipProvider>
  );
}
