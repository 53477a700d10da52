import { useVirtualizer } from "@tanstack/react-virtual";
import { LoaderCircle, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PromptRun } from "../../shared/db/prompt-runs-repository.ts";
import { clearPaginatedRunsCache, usePaginatedPromptRuns } from "../../shared/hooks/usePaginatedPromptRuns.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { ConfirmDialog } from "../../shared/ui/ConfirmDialog.tsx";
import { PageTitle } from "../PageTitle.tsx";
import { RunDetailsDialog } from "./RunDetailsDialog.tsx";
import { RunListItem } from "./RunListItem.tsx";

// Every row takes 92 pixels and a 12-pixel gap; rows are placed, never measured.
export const ROW_STEP_PX = 104;
const ROW_HEIGHT_PX = 92;
const overscan = 5;

// Every recorded run, newest first, 30 at a time as the list scrolls.
export function HistoryPage() {
  const { t } = useTranslation();
  const history = usePaginatedPromptRuns();
  const { runs, totalCount, isLoading, hasNextPage, isFetchingNextPage, fetchNextPage } = history;
  const [selected, setSelected] = useState<PromptRun | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);

  // The history starts again from its newest page each time it is opened.
  useEffect(() => () => clearPaginatedRunsCache(), []);

  const virtualizer = useVirtualizer({
    count: runs.length + (hasNextPage ? 1 : 0),
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_STEP_PX,
    overscan,
  });
  const items = virtualizer.getVirtualItems();
  const lastDrawn = items.length > 0 ? items[items.length - 1]!.index : -1;

  useEffect(() => {
    const element = scroller.current;
    if (!element || element.clientHeight <= 0) return;
    if (lastDrawn >= runs.length - 1 && hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [lastDrawn, runs.length, hasNextPage, isFetchingNextPage, fetchNextPage]);

  if (isLoading)
    return <div className="flex h-64 items-center justify-center text-sm text-muted-foreground">{t("history.loading")}</div>;

  const open = (run: PromptRun) => {
    setSelected(run);
    setDetailsOpen(true);
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-6">
      <div className="flex items-center gap-3">
        <PageTitle>{t("history.title")}</PageTitle>
        {totalCount > 0 && (
          <span className="rounded-md bg-muted px-2 py-0.5 text-xs text-muted-foreground">{t("history.totalRuns", { count: totalCount })}</span>
        )}
        {runs.length > 0 && (
          <Button variant="outline" size="sm" className="ml-auto text-destructive hover:text-destructive" onClick={() => setConfirmOpen(true)}>
            <Trash2 aria-hidden />
            {t("history.clearAll")}
          </Button>
        )}
      </div>

      {runs.length > 0 ? (
        <div ref={scroller} data-testid="history-list" className="min-h-0 flex-1 overflow-y-auto">
          <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {items.map((item) => {
              const run = runs[item.index];
              return (
                <div
                  key={run ? run.id : "loader"}
                  className="absolute top-0 left-0 w-full"
                  style={{ transform: `translateY(${item.start}px)`, height: ROW_STEP_PX, paddingBottom: ROW_STEP_PX - ROW_HEIGHT_PX }}
                >
                  {run ? (
                    <RunListItem run={run} t={t} onClick={() => open(run)} onDelete={() => history.deleteRun.mutate(run.id)} />
                  ) : (
                    <div className="flex h-full items-center justify-center" data-testid="history-loader">
                      <LoaderCircle className="size-5 animate-spin text-muted-foreground" aria-hidden />
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-1 text-center">
          <h2 className="text-base font-semibold">{t("history.emptyState.title")}</h2>
          <p className="text-sm text-muted-foreground">{t("history.emptyState.description")}</p>
        </div>
      )}

      <RunDetailsDialog run={selected} open={detailsOpen} onOpenChange={setDetailsOpen} t={t} />
      <ConfirmDialog
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        title={t("history.clearAllConfirm.title")}
        description={t("history.clearAllConfirm.description", { count: totalCount })}
        cancelLabel={t("common.cancel")}
        confirmLabel={t("history.clearAllConfirm.confirm")}
        variant="destructive"
        onConfirm={() => {
          history.clearAllRuns.mutate();
          setConfirmOpen(false);
        }}
      />
    </div>
  );
}
