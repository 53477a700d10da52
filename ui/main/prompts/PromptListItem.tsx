import { ArrowDown, ArrowUp, Trash2 } from "lucide-react";
import { useId, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import { useFormatShortcut } from "../../shared/shortcuts/layout-letters.ts";
import { Button } from "../../shared/ui/Button.tsx";

export interface PromptListItemProps {
  prompt: Prompt;
  onClick?: (prompt: Prompt) => void;
  onDelete?: (prompt: Prompt) => void;
  onMoveUp?: (prompt: Prompt) => void;
  onMoveDown?: (prompt: Prompt) => void;
  disableMoveUp?: boolean;
  disableMoveDown?: boolean;
}

// One prompt of the list: its stored position plus one, its name and shortcut,
// and a button for each action given. A button's click stays with the button.
// A click anywhere else opens the prompt; for the keys and a screen reader the
// opening is a button of its own under the row's content, beside the action
// buttons rather than around them: a press of a button that holds others goes
// to an inner one.
export function PromptListItem({ prompt, onClick, onDelete, onMoveUp, onMoveDown, disableMoveUp = false, disableMoveDown = false }: PromptListItemProps) {
  const { t } = useTranslation();
  const format = useFormatShortcut();
  const shortcutId = useId();
  const action = (run: ((prompt: Prompt) => void) | undefined) => (event: MouseEvent) => {
    event.stopPropagation();
    run?.(prompt);
  };
  const open = onClick ? () => onClick(prompt) : undefined;
  const hasShortcut = typeof prompt.shortcut === "string" && prompt.shortcut !== "";

  return (
    <div
      onClick={open}
      data-testid="prompt-row"
      className={cn("relative flex items-center gap-3 rounded-lg border bg-card px-4 py-3 text-card-foreground", open && "cursor-pointer hover:bg-accent/60")}
    >
      {open && (
        // Its click reaches the row's.
        <button
          type="button"
          aria-label={prompt.name}
          aria-describedby={hasShortcut ? shortcutId : undefined}
          className="absolute inset-0 cursor-pointer rounded-lg outline-none focus-visible:ring-[3px] focus-visible:ring-ring/40"
        />
      )}
      {/* Four figures wide, so that names stay aligned from #10 on. */}
      <span className="pointer-events-none relative min-w-[4ch] shrink-0 font-mono text-xs text-muted-foreground tabular-nums">
        #{prompt.order + 1}
      </span>
      {/* The shortcut moves under the name rather than squeeze it below 10rem. */}
      <div className="pointer-events-none relative flex min-w-0 flex-1 flex-wrap items-center gap-x-3 gap-y-1">
        <span dir="auto" className="min-w-0 flex-[1_1_10rem] truncate text-start text-sm font-medium">
          {prompt.name}
        </span>
        {hasShortcut && (
          <kbd id={shortcutId} className="max-w-full min-w-0 truncate rounded border bg-muted px-1.5 py-0.5 font-mono text-xs text-muted-foreground">{format(prompt.shortcut!)}</kbd>
        )}
      </div>
      {onMoveUp && (
        <Button type="button" variant="ghost" size="icon" className="relative size-8" aria-label={t("prompts.moveUp")} data-action="move-up" disabled={disableMoveUp} onClick={action(onMoveUp)}>
          <ArrowUp aria-hidden />
        </Button>
      )}
      {onMoveDown && (
        <Button type="button" variant="ghost" size="icon" className="relative size-8" aria-label={t("prompts.moveDown")} data-action="move-down" disabled={disableMoveDown} onClick={action(onMoveDown)}>
          <ArrowDown aria-hidden />
        </Button>
      )}
      {onDelete && (
        <Button type="button" variant="ghost" size="icon" className="relative size-8 hover:text-destructive" aria-label={t("common.delete")} data-action="delete" onClick={action(onDelete)}>
          <Trash2 aria-hidden />
        </Button>
      )}
    </div>
  );
}
