import { SendHorizontal, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import type { ModelOption } from "../../shared/models/model-options.ts";
import { UpdateIndicator } from "../../shared/updates/UpdateIndicator.tsx";
import { requestAutoResize } from "../frame/auto-resize.ts";
import { Hinted, Kbd } from "./Hint.tsx";
import { isModelSearchKey, isPromptSearchKey, modKey } from "./keys.ts";
import { ContextPill, ModelPill, PromptPill } from "./Pills.tsx";
import { ModelSearch, PromptSearch } from "./Searches.tsx";

export type SearchMode = "normal" | "model-search" | "prompt-search";

export const TEXTAREA_MAX = 500;

export function fitTextarea(area: HTMLTextAreaElement | null, max: number) {
  if (!area) return;
  area.style.height = "auto";
  area.style.height = `${Math.min(area.scrollHeight, max)}px`;
  requestAutoResize();
}

// The window keys that open the two searches, while in mode "normal".
// The text field's search mode: the model and prompt search keys open their
// search while the field is in normal mode; back in normal mode the field
// takes the focus again.
export function useSearchMode(textareaRef: RefObject<HTMLTextAreaElement | null>) {
  const [mode, setModeState] = useState<SearchMode>("normal");
  const setMode = useCallback(
    (next: SearchMode) => {
      setModeState(next);
      if (next === "normal") setTimeout(() => textareaRef.current?.focus(), 0);
    },
    [textareaRef],
  );
  useEffect(() => {
    if (mode !== "normal") return;
    const onKey = (event: KeyboardEvent) => {
      if (isModelSearchKey(event)) {
        event.preventDefault();
        setMode("model-search");
      } else if (isPromptSearchKey(event)) {
        event.preventDefault();
        setMode("prompt-search");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [mode, setMode]);
  return [mode, setMode] as const;
}

export interface PromptInputViewProps {
  manualInput: string;
  setManualInput: (text: string) => void;
  clipboardContext: string;
  contextSource: string;
  onClearContext: () => void;
  selectedPromptId: string | null;
  setSelectedPromptId: (id: string | null) => void;
  prompts: readonly Prompt[];
  selectedModel: ModelOption | null;
  selectedModelName: string;
  onModelChange: (model: ModelOption) => void;
  onRun: () => void;
  // Given the Escape's time stamp.
  resetAndHide: (at: number) => void;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
  isSubmitting?: boolean;
}

export function PromptInputView(props: PromptInputViewProps) {
  const { t } = useTranslation();
  const { manualInput, setManualInput, clipboardContext, contextSource, textareaRef, isSubmitting = false } = props;
  const [mode, setMode] = useSearchMode(textareaRef);
  const hasContext = clipboardContext !== "";
  const canSend = manualInput.trim() !== "" || hasContext;

  useLayoutEffect(() => {
    if (mode === "normal") fitTextarea(textareaRef.current, TEXTAREA_MAX);
  }, [manualInput, mode, textareaRef]);

  return (
    <div
      className={cn("flex min-h-0 flex-col gap-2 p-2.5 transition-opacity duration-200", isSubmitting && "pointer-events-none opacity-50")}
      data-drag-region
      data-testid="input-view"
    >
      {mode === "normal" && hasContext && <ContextPill text={clipboardContext} source={contextSource} onClear={props.onClearContext} />}
      {mode === "normal" && (
        <textarea
          ref={textareaRef}
          autoFocus
          rows={1}
          value={manualInput}
          placeholder={hasContext ? t("promptInput.placeholderWithContext") : t("promptInput.placeholder")}
          onChange={(event) => {
            setManualInput(event.target.value);
            fitTextarea(event.target, TEXTAREA_MAX);
          }}
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            props.resetAndHide(event.timeStamp);
          }}
          className="thin-scroll min-h-6 w-full shrink resize-none bg-transparent px-1 text-[15px] leading-6 outline-none placeholder:text-muted-foreground"
          data-testid="input-textarea"
        />
      )}
      {mode === "prompt-search" && (
        <PromptSearch
          prompts={props.prompts}
          selectedPromptId={props.selectedPromptId}
          onSelect={(id) => {
            props.setSelectedPromptId(id);
            setMode("normal");
          }}
          onCancel={() => setMode("normal")}
        />
      )}
      {mode === "model-search" && (
        <ModelSearch
          selectedModel={props.selectedModel}
          onSelect={(model) => {
            props.onModelChange(model);
            setMode("normal");
          }}
          onCancel={() => setMode("normal")}
        />
      )}
      <div className="flex shrink-0 items-center justify-end gap-1.5" data-drag-region>
        <PromptPill
          selectedPromptId={props.selectedPromptId}
          setSelectedPromptId={props.setSelectedPromptId}
          prompts={props.prompts}
          onNameClick={() => setMode("prompt-search")}
        />
        <ModelPill modelName={props.selectedModelName} onClick={() => setMode("model-search")} />
        <UpdateIndicator tooltipSide="top" />
        {mode === "normal" ? (
          <Hinted
            hint={
              <>
                <Kbd>{modKey()}</Kbd>
                <Kbd>↵</Kbd>
                {t("promptInput.shortcut.send")}
              </>
            }
          >
            <button
              type="button"
              aria-label={t("promptInput.send")}
              disabled={!canSend}
              onClick={() => {
                if (!isSubmitting) props.onRun();
              }}
              className="inline-flex size-7 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-30"
              data-testid="send-button"
            >
              <SendHorizontal className="size-3.5" aria-hidden />
            </button>
          </Hinted>
        ) : (
          <button
            type="button"
            aria-label={t("accessibility.closeSearch")}
            onClick={() => setMode("normal")}
            className="inline-flex size-7 items-center justify-center rounded-full border border-border hover:bg-secondary"
          >
            <X className="size-3.5" aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
