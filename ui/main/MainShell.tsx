import { BarChart3, History, LifeBuoy, ListTodo, Settings, type LucideIcon } from "lucide-react";
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useChecklist } from "../shared/hooks/useChecklist.ts";
import { useEffectiveTheme } from "../shared/hooks/useEffectiveTheme.ts";
import { useElementHeight } from "../shared/hooks/useElementHeight.ts";
import { useShellEvent } from "../shared/hooks/useShellEvent.ts";
import { NAVIGATE_TO_API_KEYS_EVENT } from "../shared/main-window.ts";
import { Toaster } from "../shared/ui/Toaster.tsx";
import { TooltipProvider } from "../shared/ui/Tooltip.tsx";
import { ApiKeyBanner } from "./ApiKeyBanner.tsx";
import { AppVersion } from "./AppVersion.tsx";
import { GettingStartedChecklist } from "./checklist/GettingStartedChecklist.tsx";
import { DragStrip } from "./DragStrip.tsx";
import { HistoryPage } from "./history/HistoryPage.tsx";
import { PromptsPage } from "./prompts/PromptsPage.tsx";
import { jumpToSection, type SectionJump } from "./section-jump.ts";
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
const supportJump: SectionJump = { id: "help-support", block: "center" };
// The banner and the other windows lead to the key field of the shown provider.
const apiKeysJump: SectionJump = { id: "api-configuration", block: "start", focus: 'input[id$="-api-key"]' };

// The toasts stand in the sidebar, between its pages and its foot: there they
// cover neither the checklist nor a control of the page.
const sidebarInsetPx = 12;
const sidebarBottomPx = 16;
const sidebarToastWidth = { "--width": `${224 - 2 * sidebarInsetPx}px` } as CSSProperties;

export function MainShell() {
  const { t } = useTranslation();
  const theme = useEffectiveTheme();
  const { markTabVisited } = useChecklist();
  // The window opens on the prompt library.
  const [page, setPage] = useState<Page>("prompts");
  // The settings page's identity: each opening builds it afresh.
  const [settingsGeneration, setSettingsGeneration] = useState(0);

  // The scrolling container of the prompts, statistics and settings pages.
  const scroller = useRef<HTMLElement>(null);
  const sidebarFoot = useRef<HTMLDivElement>(null);
  const footHeight = useElementHeight(sidebarFoot);
  // Where the next opening of the settings page jumps to (none: its top).
  const pendingJump = useRef<SectionJump | null>(null);

  const goTo = (next: Page) => {
    setPage(next);
    if (next === "history" || next === "statistics") markTabVisited(next);
  };
  const openSettings = (jump: SectionJump | null = null) => {
    pendingJump.current = jump;
    goTo("settings");
    setSettingsGeneration((generation) => generation + 1);
  };
  const openSupport = () => openSettings(supportJump);
  const openApiKeys = () => openSettings(apiKeysJump);

  // Each page opens at its top, not at the scroll position of the page before;
  // an opening of the settings with a jump goes on to its section.
  useLayoutEffect(() => {
    const main = scroller.current;
    if (!main) return;
    main.scrollTop = 0;
    const jump = pendingJump.current;
    pendingJump.current = null;
    if (page !== "settings" || !jump) return;
    return jumpToSection(main, jump, supportScrollDelayMs);
  }, [page, settingsGeneration]);

  // The banner's room goes to the page without moving what the user looks at.
  const keepPageInPlace = (bannerHeight: number) => {
    const main = scroller.current;
    if (main) main.scrollTop = Math.max(0, main.scrollTop - bannerHeight);
  };

  // The tray's Contact Support item, after the core brought the window forward.
  useShellEvent(NAVIGATE_TO_SUPPORT_EVENT, openSupport);
  // The prompt window's way to the key settings, after it brought this window forward.
  useShellEvent(NAVIGATE_TO_API_KEYS_EVENT, openApiKeys);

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
                onClick={entry.page === "settings" ? () => openSettings() : () => goTo(entry.page)}
              />
            ))}
          </nav>
          <div ref={sidebarFoot} className="mt-auto flex flex-col gap-3 border-t pt-3">
            <SidebarUpdateButton />
            <SidebarButton icon={LifeBuoy} label={t("sidebar.contact")} onClick={openSupport} />
            <div className="px-3">
              <AppVersion />
            </div>
          </div>
        </aside>
        <div className="flex min-w-0 flex-1 flex-col">
          <ApiKeyBanner onOpen={openApiKeys} onCollapse={keepPageInPlace} />
          {page === "history" ? (
            // The history scrolls only its own list, in the whole remaining height.
            <main ref={scroller} className="min-h-0 flex-1 overflow-hidden">
              <div className="mx-auto flex h-full w-full max-w-[1024px] flex-col px-8 pt-16 pb-8">
                <HistoryPage />
              </div>
            </main>
          ) : (
            <main ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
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
      <Toaster
        theme={theme}
        position="bottom-left"
        offset={{ left: sidebarInsetPx, bottom: footHeight + sidebarBottomPx + sidebarInsetPx }}
        style={sidebarToastWidth}
      />
    </TooltipProvider>
  );
}
