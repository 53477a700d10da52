import { Check, ClipboardCopy, ClipboardPaste, KeyRound, Pencil, RefreshCw, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../shared/cn.ts";
import { frontendLogQueued } from "../../shared/logger/debug-logger.ts";
import { openApiKeySettings } from "../../shared/main-window.ts";
import { Spinner } from "../../shared/ui/Spinner.tsx";
import { Switch } from "../../shared/ui/Switch.tsx";
import { DiffControls, type DiffMode } from "../diff/DiffControls.tsx";
import { DiffView, type FinalTextGetter } from "../diff/DiffView.tsx";
import type { DiffAlgorithm } from "../diff/segments.ts";
import { FALLBACK_NOTICE } from "../llm/fallback.ts";
import { Hinted, Kbd } from "../input/Hint.tsx";
import { fitTextarea } from "../input/PromptInputView.tsx";
import { modKey } from "../input/keys.ts";
import { errorDisplay } from "./error-display.ts";
import { FollowUpBar, type FollowUpBarProps } from "./FollowUpBar.tsx";
import { prepareBlockWorker } from "./markdown-client.ts";
import { MarkdownView, warmMarkdown } from "./MarkdownView.tsx";

export interface ResultViewProps {
  isPending: boolean;
  isLoading: boolean;
  isStreaming: boolean;
  isGenerating: boolean;
  displayText: string;
  error: string | null;
  // The error broke the answer off: the text shown is only its start.
  isCutShort: boolean;
  fallbackNotice: string | null;
  showDiff: boolean;
  diffMode: string;
  diffAlgorithm: string;
  diffBaseText: string;
  onRegenerate: () => void;
  onPasteAndClose: () => void;
  onCopyAndClose: () => void;
  onClose: () => void;
  onToggleShowDiff: () => void;
  onDiffModeChange: (mode: DiffMode) => void;
  onDiffAlgorithmChange: (algorithm: DiffAlgorithm) => void;
  onFinalTextReady: (getter: FinalTextGetter | null) => void;
  isEditing: boolean;
  editDraftText: string;
  editedResult: string | null;
  showDiscardDialog: boolean;
  editTextareaRef: RefObject<HTMLTextAreaElement | null>;
  onEditDraftChange: (text: string) => void;
  onEnterEditMode: () => void;
  onSaveEdit: () => void;
  onCancelEdit: () => void;
  onDiscardEdit: () => void;
  onKeepEditing: () => void;
  followUpBarProps?: FollowUpBarProps;
}

function ToolButton({ hint, label, onClick, disabled, children, testId }: { hint: ReactNode; label: string; onClick: () => void; disabled?: boolean; children: ReactNode; testId?: string }) {
  return (
    <Hinted hint={hint} side="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        disabled={disabled}
        data-testid={testId}
        className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-secondary hover:text-foreground disabled:pointer-events-none disabled:opacity-40"
      >
        {children}
      </button>
    </Hinted>
  );
}

type ToolbarActions = Pick<
  ResultViewProps,
  | "onRegenerate" | "onPasteAndClose" | "onCopyAndClose" | "onClose" | "onToggleShowDiff" | "onDiffModeChange" | "onDiffAlgorithmChange"
  | "onEnterEditMode" | "onSaveEdit" | "onCancelEdit"
>;

interface ToolbarProps {
  busy: boolean;
  whole: boolean;
  isEditing: boolean;
  showDiff: boolean;
  edited: boolean;
  diffMode: string;
  diffAlgorithm: string;
  hasText: boolean;
  hasRejections: boolean;
  clearRejections: () => void;
  actions: ToolbarActions;
}

// The run's state, the diff switch and the actions. Drawn again only when one
// of these changes, not for every piece of a streamed answer.
const ResultToolbar = memo(function ResultToolbar({ busy, whole, isEditing, showDiff, edited, diffMode, diffAlgorithm, hasText, hasRejections, clearRejections, actions }: ToolbarProps) {
  const { t } = useTranslation();
  const mod = modKey();
  return (
    <div className="flex min-h-10 shrink-0 items-center gap-2 border-b border-border px-2.5 py-1.5" data-drag-region data-testid="result-toolbar">
      {busy && (
        <span className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <Spinner className="size-3.5" role="status" aria-label={t("accessibility.loading")} />
          {t("promptResult.running")}
        </span>
      )}
      {whole && !isEditing && (
        <label className={cn("flex shrink-0 items-center gap-1.5 whitespace-nowrap text-xs", edited && "opacity-50")}>
          <Switch checked={showDiff} onCheckedChange={actions.onToggleShowDiff} disabled={edited} data-testid="show-diff" />
          {t("promptResult.showDiff")}
        </label>
      )}
      {whole && !isEditing && showDiff && !edited && (
        <DiffControls
          mode={diffMode}
          onModeChange={actions.onDiffModeChange}
          algorithm={diffAlgorithm}
          onAlgorithmChange={actions.onDiffAlgorithmChange}
          hasRejections={hasRejections}
          onClearRejections={clearRejections}
        />
      )}
      {edited && !isEditing && <i className="whitespace-nowrap text-xs text-muted-foreground">{t("promptResult.edited")}</i>}
      <div className="ml-auto flex shrink-0 items-center gap-0.5">
        {isEditing ? (
          <>
            <ToolButton hint={<><Kbd>{mod}</Kbd>+<Kbd>Enter</Kbd>{t("promptResult.shortcut.saveEdit")}</>} label={t("accessibility.saveEdit")} onClick={actions.onSaveEdit} testId="save-edit">
              <Check className="size-4" aria-hidden />
            </ToolButton>
            <ToolButton hint={<><Kbd>ESC</Kbd>{t("promptResult.shortcut.cancelEdit")}</>} label={t("accessibility.cancelEdit")} onClick={actions.onCancelEdit} testId="cancel-edit">
              <X className="size-4" aria-hidden />
            </ToolButton>
          </>
        ) : (
          <>
            <ToolButton hint={<><Kbd>R</Kbd>{t("promptResult.shortcut.regenerate")}</>} label={t("promptResult.regenerate")} onClick={actions.onRegenerate} disabled={busy} testId="regenerate">
              {busy ? <Spinner className="size-4" /> : <RefreshCw className="size-4" aria-hidden />}
            </ToolButton>
            {whole && (
              <ToolButton hint={<><Kbd>E</Kbd>{t("promptResult.shortcut.edit")}</>} label={t("accessibility.edit")} onClick={actions.onEnterEditMode} testId="edit">
                <Pencil className="size-4" aria-hidden />
              </ToolButton>
            )}
            <ToolButton hint={<>{t("promptResult.pasteAndClose")} • <Kbd>Shift</Kbd>+<Kbd>Enter</Kbd></>} label={t("promptResult.pasteAndClose")} onClick={actions.onPasteAndClose} disabled={!hasText} testId="paste-and-close">
              <ClipboardPaste className="size-4" aria-hidden />
            </ToolButton>
            <ToolButton hint={<>{t("promptResult.copyAndClose")} • <Kbd>Enter</Kbd></>} label={t("promptResult.copyAndClose")} onClick={actions.onCopyAndClose} disabled={!hasText} testId="copy-and-close">
              <ClipboardCopy className="size-4" aria-hidden />
            </ToolButton>
            <ToolButton hint={<>{t("promptResult.shortcut.close")} • <Kbd>ESC</Kbd></>} label={t("accessibility.close")} onClick={actions.onClose} testId="close">
              <X className="size-4" aria-hidden />
            </ToolButton>
          </>
        )}
      </div>
    </div>
  );
});

export function ResultView(props: ResultViewProps) {
  const { t } = useTranslation();
  const { displayText, error, isEditing, editedResult, showDiff, isCutShort } = props;
  const done = !props.isStreaming && !props.isGenerating;
  const busy = props.isPending || props.isLoading || props.isGenerating;
  const [diffRejections, setDiffRejections] = useState<{ has: boolean; reset: () => void }>({ has: false, reset: () => undefined });
  const onRejectionsChange = useCallback((has: boolean, reset: () => void) => setDiffRejections({ has, reset }), []);
  const shown = error !== null ? errorDisplay(error, t) : null;
  // A whole answer, finished: the diff, the edit and the follow-up work on it.
  const whole = displayText !== "" && done && !isCutShort;

  // A run has begun: the worker that parses a long answer's blocks, and this
  // page's parser, are made ready.
  useEffect(() => {
    if (!props.isPending && !props.isStreaming) return;
    prepareBlockWorker();
    warmMarkdown();
  }, [props.isPending, props.isStreaming]);

  const loggedError = useRef<string | null>(null);
  useEffect(() => {
    if (error === null || loggedError.current === error) return;
    loggedError.current = error;
    const parsed = errorDisplay(error, (key) => key).parsed;
    frontendLogQueued("ERROR", "=== Error displayed to user ===");
    frontendLogQueued("ERROR", `message='${error}'`);
    if (parsed)
      frontendLogQueued("ERROR", `parsed: titleKey='${parsed.titleKey}', detail='${parsed.detail}', statusCode=${parsed.statusCode ?? "none"}`);
  }, [error]);

  // The toolbar's actions, stable across renders: each calls the action the
  // controller gave last.
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const actions = useMemo<ToolbarActions>(
    () => ({
      onRegenerate: () => latest.current.onRegenerate(),
      onPasteAndClose: () => latest.current.onPasteAndClose(),
      onCopyAndClose: () => latest.current.onCopyAndClose(),
      onClose: () => latest.current.onClose(),
      onToggleShowDiff: () => latest.current.onToggleShowDiff(),
      onDiffModeChange: (mode) => latest.current.onDiffModeChange(mode),
      onDiffAlgorithmChange: (algorithm) => latest.current.onDiffAlgorithmChange(algorithm),
      onEnterEditMode: () => latest.current.onEnterEditMode(),
      onSaveEdit: () => latest.current.onSaveEdit(),
      onCancelEdit: () => latest.current.onCancelEdit(),
    }),
    [],
  );
  const editArea = props.editTextareaRef;
  // The edit area fits its text from the start, not only after the first keystroke.
  useLayoutEffect(() => {
    if (isEditing) fitTextarea(editArea.current, Number.POSITIVE_INFINITY);
  }, [isEditing, editArea]);

  const errorBox = shown && (
    <div
      role="alert"
      data-testid="result-error"
      className={cn(
        "rounded-md border px-3 py-2 text-sm",
        shown.tone === "warning" ? "border-amber-500/40 bg-amber-500/10" : "border-red-500/40 bg-red-500/10",
      )}
    >
      <div className={cn("font-medium", shown.tone === "warning" ? "text-amber-700 dark:text-amber-300" : "text-red-700 dark:text-red-400")}>{shown.title}</div>
      <div className="mt-0.5 text-muted-foreground">{shown.text}</div>
      {shown.advice && (
        <div className="mt-1 text-foreground" data-testid="result-error-advice">
          {shown.advice}
        </div>
      )}
      {shown.offersKeySettings && (
        <button
          type="button"
          className="mt-2 inline-flex h-7 items-center gap-1.5 rounded-md border border-border bg-background px-2.5 text-xs font-medium hover:bg-secondary"
          onClick={() => {
            props.onClose();
            openApiKeySettings().catch((failure: unknown) => console.error("Failed to open the API key settings:", failure));
          }}
        >
          <KeyRound className="size-3.5" aria-hidden />
          {t("promptResult.advice.openApiKeys")}
        </button>
      )}
    </div>
  );

  return (
    <div className="flex min-h-0 flex-col" data-testid="result-view">
      <ResultToolbar
        busy={busy}
        whole={whole}
        isEditing={isEditing}
        showDiff={showDiff}
        edited={editedResult !== null}
        diffMode={props.diffMode}
        diffAlgorithm={props.diffAlgorithm}
        hasText={displayText !== ""}
        hasRejections={diffRejections.has}
        clearRejections={diffRejections.reset}
        actions={actions}
      />
      <div className="thin-scroll min-h-0 flex-1 overflow-y-auto px-3.5 py-2.5" data-testid="result-body">
        {displayText !== "" ? (
          <>
            {isCutShort && (
              <div className="mb-2 flex flex-col gap-1.5">
                {errorBox}
                <p className="text-xs font-medium text-amber-700 dark:text-amber-300" data-testid="incomplete-notice">
                  {t("promptResult.incomplete")}
                </p>
              </div>
            )}
            {props.fallbackNotice && !isEditing && (
              <div className="mb-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-2.5 py-1.5 text-xs text-amber-700 dark:text-amber-300" data-testid="fallback-notice">
                {props.fallbackNotice === FALLBACK_NOTICE ? t("promptResult.streamingFallback") : props.fallbackNotice}
              </div>
            )}
            {isEditing ? (
              <textarea
                ref={editArea}
                value={props.editDraftText}
                onChange={(event) => {
                  props.onEditDraftChange(event.target.value);
                  fitTextarea(event.target, Number.POSITIVE_INFINITY);
                }}
                className="min-h-[100px] w-full resize-none bg-transparent text-sm leading-relaxed outline-none"
                data-testid="edit-textarea"
              />
            ) : editedResult !== null ? (
              <MarkdownView>{editedResult}</MarkdownView>
            ) : showDiff && whole ? (
              <DiffView
                oldText={props.diffBaseText}
                newText={displayText}
                mode={props.diffMode}
                algorithm={props.diffAlgorithm}
                onModeChange={props.onDiffModeChange}
                onAlgorithmChange={props.onDiffAlgorithmChange}
                onFinalTextReady={props.onFinalTextReady}
                hideControls
                onRejectionsChange={onRejectionsChange}
              />
            ) : (
              <MarkdownView streaming={!done}>{displayText}</MarkdownView>
            )}
          </>
        ) : (
          errorBox
        )}
      </div>
      {props.showDiscardDialog && (
        <div className="flex shrink-0 items-center gap-2 border-t border-border px-3 py-1.5 text-xs" data-testid="discard-bar">
          <span className="flex-1">{t("promptResult.edit.discardTitle")}</span>
          <button type="button" className="rounded px-2 py-0.5 hover:bg-secondary" onClick={props.onKeepEditing}>
            {t("promptResult.edit.keepEditing")}
          </button>
          <button type="button" className="rounded px-2 py-0.5 text-red-600 hover:bg-red-500/10" onClick={props.onDiscardEdit}>
            {t("promptResult.edit.discard")}
          </button>
        </div>
      )}
      {props.followUpBarProps && displayText !== "" && !isCutShort && !isEditing && !props.showDiscardDialog && <FollowUpBar {...props.followUpBarProps} />}
    </div>
  );
}
