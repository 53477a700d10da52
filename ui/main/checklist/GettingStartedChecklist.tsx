import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useChecklist } from "../../shared/hooks/useChecklist.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { ConfirmDialog } from "../../shared/ui/ConfirmDialog.tsx";
import { ChecklistCompleteCard } from "./ChecklistCompleteCard.tsx";
import { ChecklistItemRow } from "./ChecklistItemRow.tsx";

// The room the panel needs below the page (its height with its distance to the
// window's edge and as much again as a gap) and, where the window is wide enough
// (the main shell decides), beside it (its width with the same distances).
export const CLEARANCE_PROPERTY = "--checklist-clearance";
export const GUTTER_PROPERTY = "--checklist-gutter";
export const checklistEdgeGapPx = 16;

// The floating panel of first tasks in the window's bottom right corner.
export function GettingStartedChecklist() {
  const { t } = useTranslation();
  const checklist = useChecklist();
  const [confirming, setConfirming] = useState(false);
  const panel = useRef<HTMLElement>(null);
  const shown = checklist.isOnboardingComplete && !checklist.isDismissed;

  // The page keeps room below or beside the panel, so that the panel covers nothing of it.
  useEffect(() => {
    const element = panel.current;
    if (!shown || !element) return;
    const root = document.documentElement;
    const observer = new ResizeObserver(() => {
      root.style.setProperty(CLEARANCE_PROPERTY, `${element.offsetHeight + 2 * checklistEdgeGapPx}px`);
      root.style.setProperty(GUTTER_PROPERTY, `${element.offsetWidth + 2 * checklistEdgeGapPx}px`);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      root.style.removeProperty(CLEARANCE_PROPERTY);
      root.style.removeProperty(GUTTER_PROPERTY);
    };
  }, [shown]);

  if (!shown) return null;
  const { items, completedCount, totalCount, isAllComplete, isCollapsed } = checklist;

  return (
    <section
      ref={panel}
      aria-label={t("checklist.title")}
      className="fixed right-4 bottom-4 z-30 flex max-h-[calc(50vh-1rem)] w-80 flex-col rounded-lg border bg-popover text-popover-foreground shadow-lg"
    >
      <header className="flex shrink-0 items-center gap-2 px-3 py-2.5">
        <button
          type="button"
          aria-expanded={!isCollapsed}
          onClick={checklist.toggleCollapse}
          className="flex min-w-0 flex-1 items-center gap-1.5 rounded-sm text-left text-sm font-semibold outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40"
        >
          {isCollapsed ? <ChevronUp className="size-4 shrink-0" aria-hidden /> : <ChevronDown className="size-4 shrink-0" aria-hidden />}
          <span className="truncate">{t("checklist.title")}</span>
        </button>
        <span className="text-xs text-muted-foreground tabular-nums">
          {t("checklist.progress", { completed: completedCount, total: totalCount })}
        </span>
        <Button variant="ghost" size="icon" className="size-7" aria-label={t("checklist.dismiss")} onClick={() => setConfirming(true)}>
          <X aria-hidden />
        </Button>
      </header>
      {!isCollapsed && (
        // At most half the window high, so the page keeps the other half; the items scroll.
        <div className="min-h-0 overflow-y-auto border-t px-3 pt-1 pb-2">
          {isAllComplete ? (
            <ChecklistCompleteCard onDismiss={checklist.dismiss} />
          ) : (
            <ul>
              {items.map((item) => (
                <ChecklistItemRow key={item.id} item={item} />
              ))}
            </ul>
          )}
        </div>
      )}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t("checklist.dismissConfirm.title")}
        description={t("checklist.dismissConfirm.description")}
        cancelLabel={t("common.cancel")}
        confirmLabel={t("checklist.dismissConfirm.confirm")}
        onConfirm={() => {
          setConfirming(false);
          void checklist.dismiss();
        }}
      />
    </section>
  );
}
