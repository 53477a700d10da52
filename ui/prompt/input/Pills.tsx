import { Bot, ChevronLeft, ChevronRight, ClipboardList, TextCursor, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import { Hinted, Kbd } from "./Hint.tsx";
import { modKey, stepPrompt } from "./keys.ts";

const pill = "inline-flex h-7 items-center rounded-full border border-border bg-secondary/60 text-xs text-foreground";

export interface PromptPillProps {
  selectedPromptId: string | null;
  setSelectedPromptId: (id: string | null) => void;
  prompts: readonly Prompt[];
  onNameClick: () => void;
}

export function PromptPill({ selectedPromptId, setSelectedPromptId, prompts, onNameClick }: PromptPillProps) {
  const { t } = useTranslation();
  const ids = prompts.map((prompt) => prompt.id);
  const selected = prompts.find((prompt) => prompt.id === selectedPromptId);
  const step = (by: number) => setSelectedPromptId(stepPrompt(ids, selectedPromptId, by));
  const chevron = "inline-flex h-full items-center px-1 text-muted-foreground hover:text-foreground";
  return (
    <div className={pill} data-testid="prompt-pill">
      <button type="button" className={chevron} aria-label={t("accessibility.previousPrompt")} onClick={() => step(-1)}>
        <ChevronLeft className="size-3.5" aria-hidden />
      </button>
      <Hinted
        hint={
          <span className="flex flex-col gap-0.5">
            <span className="flex items-center gap-1">
              <Kbd>{modKey()}</Kbd>
              <Kbd>⇧</Kbd>
              <Kbd>P</Kbd>
              {t("promptInput.shortcut.openPromptSelector")}
            </span>
            <span className="flex items-center gap-1">
              <Kbd>⇧</Kbd>
              <Kbd>⇥</Kbd>
              {t("promptInput.shortcut.cyclePrompt")}
            </span>
          </span>
        }
      >
        <button type="button" dir="auto" className="max-w-[100px] truncate px-0.5" onClick={onNameClick}>
          {selected ? selected.name : <i>{t("promptSelector.noPrompt")}</i>}
        </button>
      </Hinted>
      <button type="button" className={chevron} aria-label={t("accessibility.nextPrompt")} onClick={() => step(1)}>
        <ChevronRight className="size-3.5" aria-hidden />
      </button>
    </div>
  );
}

export function ModelPill({ modelName, onClick }: { modelName: string; onClick: () => void }) {
  return (
    <button type="button" className={`${pill} gap-1 px-2 hover:bg-secondary`} onClick={onClick} data-testid="model-pill">
      <Bot className="size-3.5 text-muted-foreground" aria-hidden />
      <span className="max-w-[90px] truncate">{modelName}</span>
    </button>
  );
}

export function ContextPill({ text, source, onClear }: { text: string; source: string; onClear: () => void }) {
  const { t } = useTranslation();
  const selection = source === "selection";
  return (
    <div className="shrink-0 rounded-lg border border-border bg-secondary/40" data-testid="context-pill">
      <div className="flex items-center gap-1.5 px-2 pt-1.5 text-xs text-muted-foreground">
        {selection ? <TextCursor className="size-3.5" aria-hidden /> : <ClipboardList className="size-3.5" aria-hidden />}
        <span>{selection ? t("promptInput.contextPill.selectedText") : t("promptInput.contextPill.pastedText")}</span>
        <button type="button" className="ml-auto rounded p-0.5 hover:bg-secondary hover:text-foreground" aria-label={t("accessibility.clearContext")} onClick={onClear}>
          <X className="size-3" aria-hidden />
        </button>
      </div>
      <div className="thin-scroll max-h-[120px] overflow-y-auto whitespace-pre-wrap break-words px-2 pb-1.5 pt-1 text-xs">{text}</div>
    </div>
  );
}
