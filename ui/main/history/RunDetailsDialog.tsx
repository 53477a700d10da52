import type { TFunction } from "i18next";
import type { ReactNode } from "react";
import type { PromptRun } from "../../shared/db/prompt-runs-repository.ts";
import { cn } from "../../shared/cn.ts";
import { Button } from "../../shared/ui/Button.tsx";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../shared/ui/Dialog.tsx";
import { CopyButton } from "./CopyButton.tsx";
import { formatDuration, formatGrouped, formatTimeAgo, runName } from "./format.ts";
import { ProviderLogo } from "../../shared/ui/ProviderLogo.tsx";

export interface RunDetailsDialogProps {
  run: PromptRun | null | undefined;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  t: TFunction;
}

function Section({ title, text, height, mono = false }: { title: ReactNode; text: string; height: string; mono?: boolean }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-medium">{title}</h3>
        <CopyButton text={text} />
      </div>
      <div dir="auto" className={cn("overflow-y-auto rounded-md border bg-muted/40 p-3 text-start text-sm break-words whitespace-pre-wrap", height, mono && "font-mono text-xs")}>
        {text}
      </div>
    </section>
  );
}

// A run's template, input and result with their copy buttons, and its token counts.
export function RunDetailsDialog({ run, open, onOpenChange, t }: RunDetailsDialogProps) {
  if (!run) return null;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[calc(100vh-2rem)] w-[calc(100%-4rem)] max-w-[56rem] flex-col" closeLabel={t("common.close")}>
        <DialogHeader>
          <DialogTitle dir="auto">{runName(run.promptName, t)}</DialogTitle>
          <DialogDescription className="flex flex-wrap items-center gap-x-1.5">
            <span className="inline-flex items-center gap-1">
              <ProviderLogo provider={run.provider} />
              {run.model}
            </span>
            <span aria-hidden> · </span>
            <span>{formatTimeAgo(run.createdAt, t)}</span>
            <span aria-hidden> · </span>
            <span>{formatDuration(run.durationMs)}</span>
            <span aria-hidden> · </span>
            <span>{t("history.tokens", { n: formatGrouped(run.tokens.total) })}</span>
          </DialogDescription>
        </DialogHeader>
        <div className="flex min-h-0 flex-col gap-4 overflow-y-auto">
          {run.promptId && run.promptText !== "" && <Section title={t("history.promptTemplate")} text={run.promptText} height="h-24" mono />}
          <Section title={t("history.input")} text={run.inputText} height="h-48" />
          <Section title={t("history.result")} text={run.resultText} height="h-48" />
          <div className="flex flex-wrap gap-4 border-t pt-3 text-sm text-muted-foreground">
            <span>
              {t("history.inputTokens")} {formatGrouped(run.tokens.input)}
            </span>
            <span>
              {t("history.outputTokens")} {formatGrouped(run.tokens.output)}
            </span>
            <span>
              {t("history.totalTokens")} {formatGrouped(run.tokens.total)}
            </span>
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("common.close")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
