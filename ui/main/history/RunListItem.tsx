import type { TFunction } from "i18next";
import { Clock, Trash2 } from "lucide-react";
import type { KeyboardEvent, MouseEvent } from "react";
import type { PromptRun } from "../../shared/db/prompt-runs-repository.ts";
import { formatDuration, formatGrouped, formatTimeAgo, runExcerpt, runName } from "./format.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";

export interface RunListItemProps {
  run: PromptRun;
  onClick: () => void;
  onDelete: () => void;
  t: TFunction;
}

// One run of the history: a card that opens its details, with a delete button
// whose click stays with the button.
export function RunListItem({ run, onClick, onDelete, t }: RunListItemProps) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onClick();
    }
  };
  const remove = (event: MouseEvent) => {
    event.stopPropagation();
    onDelete();
  };
  return (
    <div
      role="button"
      tabIndex={0}
      onClick={onClick}
      onKeyDown={onKeyDown}
      data-testid="run-row"
      className="flex cursor-pointer items-start gap-3 rounded-lg border bg-card px-4 py-3 text-card-foreground outline-none hover:bg-accent/60 focus-visible:ring-[3px] focus-visible:ring-ring/40"
    >
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <span dir="auto" className="truncate text-sm font-medium">
            {runName(run.promptName, t)}
          </span>
          <span className="inline-flex shrink-0 items-center gap-1 rounded bg-secondary px-1.5 py-0.5 text-[11px] text-muted-foreground">
            <ProviderLogo provider={run.provider} className="size-3.5" />
            {run.model}
          </span>
        </div>
        {/* Its own direction: a right-to-left text loses its end to the ellipsis, not its first words. */}
        <p dir="auto" className="truncate text-start text-sm text-muted-foreground">
          {runExcerpt(run, t)}
        </p>
        <div className="flex items-center gap-3 text-xs text-muted-foreground">
          <span className="inline-flex items-center gap-1">
            <Clock className="size-3" aria-hidden />
            {formatDuration(run.durationMs)}
          </span>
          <span>{t("history.tokens", { n: formatGrouped(run.tokens.total) })}</span>
          <span>{formatTimeAgo(run.createdAt, t)}</span>
        </div>
      </div>
      <button
        type="button"
        aria-label={t("common.delete")}
        onClick={remove}
        className="inline-flex size-8 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-destructive"
      >
        <Trash2 className="size-4" aria-hidden />
      </button>
    </div>
  );
}
