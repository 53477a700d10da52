import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useChecklist } from "../../shared/hooks/useChecklist.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { ConfirmDialog } from "../../shared/ui/ConfirmDialog.tsx";
import { ChecklistCompleteCard } from "./ChecklistCompleteCard.tsx";
import { ChecklistItemRow } from "./ChecklistItemRow.tsx";

// The panel's distance to the window's bottom edge.
const checklistEdgeGapPx = 16;

// The panel of first tasks at the foot of the main window's content column,
// under the page and as wide as it, its items in as many columns as fit.
export function GettingStartedChecklist() {
  const { t } = useTranslation();
  const checklist = useChecklist();
  const [confirming, setConfirming] = useState(false);
  const shown = checklist.isOnboardingComplete && !checklist.isDismissed;

  if (!shown) return null;
  const { items, completedCount, totalCount, isAllComplete, isCollapsed } = checklist;

  return (
    <div className="mx-auto w-full max-w-[1024px] shrink-0 px-8" style={{ paddingBottom: checklistEdgeGapPx }}>
      <section
        aria-label={t("checklist.title")}
        // At most a fifth of the window with its distance to the edge, yet never less
        // than its header and a row of items: the items scroll, the page keeps the rest.
        className="flex max-h-[max(calc(20vh-1rem),6.5rem)] flex-col rounded-lg border bg-popover text-popover-foreground shadow-lg"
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
          // A Tab stop of its own, so that the keys scroll the items too.
          <div
            tabIndex={0}
            className="min-h-0 overflow-y-auto border-t px-3 pt-1 pb-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40 focus-visible:ring-inset"
          >
            {isAllComplete ? (
              <ChecklistCompleteCard onDismiss={checklist.dismiss} />
            ) : (
              <ul className="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-x-6">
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
    </div>
  );
}
