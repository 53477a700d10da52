import type { TFunction } from "i18next";
import { Clock, Trash2 } from "lucide-react";
import { useId } from "react";
import type { PromptRun } from "../../shared/db/prompt-runs-repository.ts";
import { formatDuration, formatGrouped, formatTimeAgo, runExcerpt, runName } from "./format.ts";
import { PROVIDER_DISPLAY_NAMES } from "../../shared/models/provider-names.ts";
import type { ApiKeyProvider } from "../../shared/settings/api-keys.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";

export interface RunListItemProps {
  run: PromptRun;
  onClick: () => void;
  onDelete: () => void;
  t: TFunction;
}

// One run of the history: a card that opens its details, with a delete button.
// The card's opening is a button of its own under the card's content, beside
// the delete button rather than around it: a screen reader's press of a button
// that holds another goes to the inner one, and would delete the run.
export function RunListItem({ run, onClick, onDelete, t }: RunListItemProps) {
  const id = useId();
  const name = runName(run.promptName, t);
  const duration = formatDuration(run.durationMs);
  const tokens = t("history.tokens", { n: formatGrouped(run.tokens.total) });
  const timeAgo = formatTimeAgo(run.createdAt, t);
  // What the card shows besides the name, in reading order and with pauses.
  const description = [PROVIDER_DISPLAY_NAMES[run.provider as ApiKeyProvider] ?? run.provider, run.model, runExcerpt(run, t), duration, tokens, timeAgo].join(", ");
  return (
    <div
      data-testid="run-row"
      className="relative flex items-start gap-3 rounded-lg border bg-card px-4 py-3 text-card-foreground hover:bg-accent/60"
    >
      <button
        type="button"
        onClick={onClick}
        aria-label={name}
        aria-describedby={`${id}-description`}
        className="absolute inset-0 cursor-pointer rounded-lg outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40"
      />
      {/* Drawn over the button, yet every click on it reaches the button. */}
      <div className="pointer-events-none relative flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <span dir="auto" className="truncate text-sm font-medium">
            {name}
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
            {duration}
          </span>
          <span>{tokens}</span>
          <span>{timeAgo}</span>
        </div>
        <span id={`${id}-description`} className="sr-only">
          {description}
        </span>
      </div>
      <button
        type="button"
        aria-label={t("common.delete")}
        onClick={onDelete}
        className="relative inline-flex size-8 shrink-0 items-center justify-center rounded-md text-muted-foreground outline-none hover:bg-accent hover:text-destructive focus-visible:ring-[3px] focus-visible:ring-ring/40"
      >
        <Trash2 className="size-4" aria-hidden />
      </button>
    </div>
  );
}
