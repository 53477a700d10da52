import { SendHorizontal } from "lucide-react";
import { memo, useLayoutEffect, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { Prompt } from "../../shared/db/prompts-repository.ts";
import type { ModelOption } from "../../shared/models/model-options.ts";
import { fitTextarea, useSearchMode } from "../input/PromptInputView.tsx";
import { ModelPill, PromptPill } from "../input/Pills.tsx";
import { ModelSearch, PromptSearch } from "../input/Searches.tsx";
import { withMod } from "../input/keys.ts";

export const FOLLOW_UP_MAX = 200;

export interface FollowUpBarProps {
  selectedPromptId: string | null;
  setSelectedPromptId: (id: string | null) => void;
  prompts: readonly Prompt[];
  selectedModelName: string;
  selectedModel: ModelOption | null;
  onModelChange: (model: ModelOption) => void;
  onFollowUp: (text: string) => void;
  isBusy: boolean;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
}

// Drawn again only when its own props change, not for each piece of the answer above it.
export const FollowUpBar = memo(function FollowUpBar(props: FollowUpBarProps) {
  const { t } = useTranslation();
  const { textareaRef, isBusy } = props;
  const [text, setText] = useState("");
  const [mode, setMode] = useSearchMode(textareaRef);
  const [focused, setFocused] = useState(false);
  const canSend = text.trim() !== "" && !isBusy;

  useLayoutEffect(() => {
    if (mode !== "normal") return;
    // An empty field not fitted yet has its one row's height already; measuring
    // it would lay out at once the page the answer's first text has just filled.
    const area = textareaRef.current;
    if (text === "" && area?.style.height === "") return;
    fitTextarea(area, FOLLOW_UP_MAX);
  }, [text, mode, textareaRef]);

  const send = () => {
    if (!canSend) return;
    props.onFollowUp(text);
    setText("");
  };

  if (mode !== "normal")
    return (
      <div className="flex max-h-[280px] shrink-0 flex-col border-t border-border p-2" onKeyDown={(event) => event.stopPropagation()}>
        {mode === "prompt-search" ? (
          <PromptSearch
            prompts={props.prompts}
            selectedPromptId={props.selectedPromptId}
            onSelect={(id) => {
              props.setSelectedPromptId(id);
              setMode("normal");
            }}
            onCancel={() => setMode("normal")}
          />
        ) : (
          <ModelSearch
            selectedModel={props.selectedModel}
            onSelect={(model) => {
              props.onModelChange(model);
              setMode("normal");
            }}
            onCancel={() => setMode("normal")}
          />
        )}
      </div>
    );

  return (
    <div className="flex shrink-0 flex-col gap-1.5 border-t border-border p-2" data-testid="follow-up">
      <div className="relative">
        <textarea
          ref={textareaRef}
          rows={1}
          value={text}
          placeholder={focused ? t("followUp.placeholder") : ""}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onChange={(event) => {
            setText(event.target.value);
            fitTextarea(event.target, FOLLOW_UP_MAX);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && withMod(event)) {
              event.preventDefault();
              event.stopPropagation();
              send();
            } else if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              event.currentTarget.blur();
            } else if (event.key === "Enter") event.stopPropagation();
          }}
          className="thin-scroll w-full resize-none bg-transparent px-1 text-[13px] leading-5 outline-none placeholder:text-muted-foreground"
          data-testid="follow-up-textarea"
        />
        {!focused && text === "" && (
          <div className="pointer-events-none absolute inset-0 flex items-center gap-1.5 px-1 text-[13px] text-muted-foreground">
            <kbd className="rounded border border-border px-1 font-mono text-[10px]">F</kbd>
            {t("followUp.placeholder")}
          </div>
        )}
      </div>
      <div className="flex items-center justify-end gap-1.5">
        <PromptPill
          selectedPromptId={props.selectedPromptId}
          setSelectedPromptId={props.setSelectedPromptId}
          prompts={props.prompts}
          onNameClick={() => setMode("prompt-search")}
        />
        <ModelPill modelName={props.selectedModelName} onClick={() => setMode("model-search")} />
        <button
          type="button"
          aria-label={t("followUp.send")}
          disabled={!canSend}
          onClick={send}
          className="inline-flex size-7 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-30"
          data-testid="follow-up-send"
        >
          <SendHorizontal className="size-3.5" aria-hidden />
        </button>
      </div>
    </div>
  );
});
