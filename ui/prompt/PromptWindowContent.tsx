// The prompt window's controller: takes each payload, decides whether it runs
// at once, waits for input or chains onto the result on screen, runs prompts,
// records each successful run, answers the keyboard, and writes the final
// text back (copy, or paste into the window that had the focus).
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../shared/cn.ts";
import type { DiffAlgorithm, DiffMode, Prompt } from "../shared/db/prompts-repository.ts";
import { PromptDefaults } from "../shared/db/prompts-repository.ts";
import { useLoadingColor } from "../shared/hooks/useLoadingColor.ts";
import { usePromptRuns } from "../shared/hooks/usePromptRuns.ts";
import { usePrompts } from "../shared/hooks/usePrompts.ts";
import { useSettings } from "../shared/hooks/useSettings.ts";
import { invoke, listen } from "../shared/ipc.ts";
import { frontendLogQueued, setFrontendDebugMode } from "../shared/logger/debug-logger.ts";
import { FALLBACK_MODEL, type ModelOption } from "../shared/models/model-options.ts";
import { useAvailableModels } from "../shared/models/useAvailableModels.ts";
import { useDefaultModel } from "../shared/models/useDefaultModel.ts";
import type { FinalTextGetter } from "./diff/DiffView.tsx";
import { resetWindowHeight, useAutoResize } from "./frame/auto-resize.ts";
import { loadingBorderGradient, randomHue } from "./frame/loading-border.ts";
import { LoadingBorder } from "./frame/LoadingBorder.tsx";
import { usePendingPrompt, type PromptPayload } from "./frame/usePendingPrompt.ts";
import { chains, chooseView, composeManualInput, finalText, followUpInput, previewText, promptByDigit, promptOverrides, type View } from "./flow.ts";
import { PromptInputView } from "./input/PromptInputView.tsx";
import { stepPrompt, withMod } from "./input/keys.ts";
import { useLlmRequest, type RequestOverrides, type SuccessInfo } from "./llm/useLlmRequest.ts";
import { ResultView } from "./result/ResultView.tsx";

export const QUICK_PROMPT = "Quick Prompt";
export const MINIMAL_PASTE_DELAY_MS = 50;

const log = frontendLogQueued;
const hideWindow = () => invoke("plugin:window|hide");
const writeClipboard = (text: string) => invoke("plugin:clipboard-manager|write_text", { text });
const isTextField = (element: Element | null) =>
  element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && element.type !== "checkbox") || (element instanceof HTMLElement && element.isContentEditable);
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface PromptWindowContentProps {
  prompts: Prompt[];
  promptsLoading: boolean;
}

export function PromptWindowContent({ prompts, promptsLoading }: PromptWindowContentProps) {
  const { t } = useTranslation();
  const { refetch, updatePrompt } = usePrompts();
  const { createRun } = usePromptRuns();
  const { settings, isLoading: settingsLoading } = useSettings();
  // The catalogue is read once the window is first used, not when the page starts.
  const [catalogueWanted, setCatalogueWanted] = useState(false);
  const [catalogue, setCatalogue] = useState<CatalogueState>(noCatalogue);
  const { defaultModel, defaultModelLoading, availableModels, modelsLoading } = catalogue;
  const loadingColor = useLoadingColor();

  const [isVisible, setIsVisible] = useState(false);
  const [selectedPromptId, setSelectedPromptId] = useState<string | null>(null);
  const [manualInput, setManualInput] = useState("");
  const [clipboardContext, setClipboardContext] = useState("");
  const [contextSource, setContextSource] = useState("");
  const [lastInput, setLastInput] = useState("");
  const [diffBaseText, setDiffBaseText] = useState("");
  const [runMode, setRunMode] = useState<"clipboard" | "manual" | null>(null);
  const [minimalMode, setMinimalMode] = useState(false);
  const [hasExecuted, setHasExecuted] = useState(false);
  const [selectedModel, setSelectedModel] = useState<ModelOption | null>(null);
  const [localShowDiff, setLocalShowDiff] = useState(PromptDefaults.showDiff);
  const [localDiffMode, setLocalDiffMode] = useState<DiffMode>(PromptDefaults.diffMode);
  const [localDiffAlgorithm, setLocalDiffAlgorithm] = useState<DiffAlgorithm>(PromptDefaults.diffAlgorithm);
  const [isEditing, setIsEditing] = useState(false);
  const [editDraftText, setEditDraftText] = useState("");
  const [editedResult, setEditedResult] = useState<string | null>(null);
  const [showDiscardDialog, setShowDiscardDialog] = useState(false);
  const [runTrigger, setRunTrigger] = useState(0);

  const pendingRunRef = useRef<"clipboard" | null>(null);
  const pendingContentRef = useRef<string | null>(null);
  const pendingPromptIdRef = useRef<string | null>(null);
  const pendingOverridesRef = useRef<RequestOverrides | null>(null);
  // Runs scheduled whose timer has not yet set pendingRunRef.
  const scheduledRunsRef = useRef(0);
  const finalTextGetterRef = useRef<FinalTextGetter | null>(null);
  const minimalPasteInProgress = useRef(false);
  // Set while a copy or paste back runs, so a second Enter does not repeat it.
  const closingRef = useRef(false);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const followUpRef = useRef<HTMLTextAreaElement | null>(null);
  const editRef = useRef<HTMLTextAreaElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);

  // --- derived values ---------------------------------------------------------
  const selectedPrompt = useMemo(() => prompts.find((prompt) => prompt.id === selectedPromptId) ?? null, [prompts, selectedPromptId]);
  const effectiveModel = selectedModel ?? defaultModel;
  const provider = selectedPrompt?.provider ?? effectiveModel.provider;
  const model = selectedPrompt?.model ?? effectiveModel.name;
  const template = selectedPrompt?.prompt ?? "";
  const showDiff = selectedPrompt ? selectedPrompt.showDiff : localShowDiff;
  const diffMode = selectedPrompt ? selectedPrompt.diffMode : localDiffMode;
  const diffAlgorithm = selectedPrompt ? selectedPrompt.diffAlgorithm : localDiffAlgorithm;
  const streaming = settingsLoading ? true : settings.STREAMING_ENABLED !== false;

  // What the run record needs, as it stands when the run ends.
  const recordContext = useRef({ selectedPrompt, provider, model });
  recordContext.current = { selectedPrompt, provider, model };

  const onSuccess = useCallback(
    ({ input, result, stats }: SuccessInfo) => {
      const { selectedPrompt: prompt, provider: runProvider, model: runModel } = recordContext.current;
      createRun.mutate({
        promptId: prompt?.id ?? null,
        promptName: prompt?.name ?? QUICK_PROMPT,
        promptText: prompt?.prompt ?? "",
        inputText: input,
        resultText: result,
        provider: runProvider,
        model: runModel,
        tokens: { total: stats.tokens.total, input: stats.tokens.input, output: stats.tokens.output },
        durationMs: stats.duration,
        ttftMs: stats.ttftMs ?? null,
      });
    },
    [createRun.mutate],
  );

  const request = useLlmRequest({
    provider,
    model,
    promptTemplate: template,
    enableStreaming: streaming,
    routingSort: selectedPrompt?.routingSort ?? "default",
    pinnedProvider: selectedPrompt?.pinnedProvider ?? null,
    temperature: selectedPrompt?.temperature ?? null,
    topP: selectedPrompt?.topP ?? null,
    maxTokens: selectedPrompt?.maxTokens ?? null,
    onSuccess,
  });
  const { execute, cancel, isLoading, isStreaming, isGenerating, streamingText, result, error, fallbackNotice } = request;

  const displayText = isStreaming ? streamingText : (result ?? streamingText);
  const pendingRun = pendingRunRef.current !== null;
  const view: View = chooseView({ displayText, hasError: error !== null, hasExecuted, isLoading, isGenerating, pendingRun });

  const getFinalText = useCallback(
    () => finalText({ editedResult, showDiff, diffText: finalTextGetterRef.current, result, streamingText }),
    [editedResult, showDiff, result, streamingText],
  );

  // --- state resets -----------------------------------------------------------
  const clearEdit = useCallback(() => {
    setIsEditing(false);
    setEditDraftText("");
    setEditedResult(null);
    setShowDiscardDialog(false);
  }, []);

  const resetAndHide = useCallback(async () => {
    setIsVisible(false);
    setHasExecuted(false);
    setMinimalMode(false);
    setLastInput("");
    setDiffBaseText("");
    setManualInput("");
    setClipboardContext("");
    setContextSource("");
    setRunMode(null);
    setSelectedPromptId(null);
    clearEdit();
    minimalPasteInProgress.current = false;
    pendingRunRef.current = null;
    pendingContentRef.current = null;
    pendingPromptIdRef.current = null;
    pendingOverridesRef.current = null;
    cancel();
    await hideWindow().catch((failure: unknown) => console.error("Failed to hide the prompt window:", failure));
    closingRef.current = false;
  }, [cancel, clearEdit]);

  const restoreFocus = useCallback(
    () =>
      invoke("restore_previous_focus").catch((failure: unknown) => {
        console.error("Failed to restore previous focus:", failure);
        throw failure;
      }),
    [],
  );

  // --- runs ---------------------------------------------------------------------
  const runPrompt = useCallback(
    (input: string, mode: "clipboard" | "manual", overrides?: RequestOverrides | null, base?: string) => {
      log("ACTION", "=== runPrompt called ===");
      log("ACTION", `mode='${mode}', input_length=${input.length}, provider='${overrides?.provider ?? provider}', model='${overrides?.model ?? model}'`);
      setLastInput(input);
      setDiffBaseText(base ?? input);
      setRunMode(mode);
      execute(input, overrides ?? undefined);
    },
    [execute, provider, model],
  );

  const scheduleRun = useCallback((content: string, overrides: RequestOverrides | null) => {
    pendingContentRef.current = content;
    pendingOverridesRef.current = overrides;
    scheduledRunsRef.current += 1;
    setTimeout(() => {
      scheduledRunsRef.current -= 1;
      pendingRunRef.current = "clipboard";
      setRunTrigger((count) => count + 1);
    }, 0);
  }, []);

  // The pending-run step.
  useEffect(() => {
    if (!isVisible || isLoading || pendingRunRef.current === null) return;
    const pendingId = pendingPromptIdRef.current;
    if (pendingId !== null && pendingId !== selectedPromptId) {
      if (selectedPromptId !== null || promptsLoading) return;
      pendingPromptIdRef.current = null;
      pendingOverridesRef.current = null;
    }
    if (selectedPromptId !== null) {
      if (promptsLoading) return;
      if (!selectedPrompt) {
        log("PAYLOAD", `Prompt '${selectedPromptId}' not found. Falling back to Quick Prompt execution.`);
        setSelectedPromptId(null);
        pendingPromptIdRef.current = null;
        pendingOverridesRef.current = null;
        return;
      }
    }
    pendingRunRef.current = null;
    pendingPromptIdRef.current = null;
    const content = pendingContentRef.current ?? "";
    const overrides = pendingOverridesRef.current;
    pendingContentRef.current = null;
    pendingOverridesRef.current = null;
    runPrompt(content, "clipboard", overrides);
  }, [isVisible, isLoading, promptsLoading, runTrigger, selectedPromptId, selectedPrompt, runPrompt]);

  const handleManualSend = useCallback(() => {
    const input = composeManualInput(manualInput, clipboardContext);
    if (input.trim() === "") return;
    setHasExecuted(true);
    runPrompt(input, "manual");
  }, [manualInput, clipboardContext, runPrompt]);

  const handleFollowUp = useCallback(
    (instruction: string) => {
      const base = getFinalText();
      clearEdit();
      runPrompt(followUpInput(instruction, base), "manual", null, base);
    },
    [getFinalText, clearEdit, runPrompt],
  );

  const handleRegenerate = useCallback(() => {
    log("ACTION", "=== handleRegenerate called ===");
    if (isLoading) {
      log("ACTION", "Regenerate blocked - already loading");
      return;
    }
    clearEdit();
    const mode = runMode ?? "clipboard";
    log("ACTION", `Regenerating with mode='${mode}', input_length=${lastInput.length}`);
    runPrompt(lastInput, mode, null, diffBaseText);
  }, [isLoading, clearEdit, runMode, lastInput, diffBaseText, runPrompt]);

  // --- payloads -------------------------------------------------------------------
  const live = useRef({ isVisible, displayText, error, isLoading, isGenerating, getFinalText, prompts });
  live.current = { isVisible, displayText, error, isLoading, isGenerating, getFinalText, prompts };

  const handlePayload = useCallback(
    (payload: PromptPayload) => {
      const now = live.current;
      setCatalogueWanted(true);
      const promptId = payload.prompt_id ?? "";
      const content = payload.content ?? "";
      log("PAYLOAD", "=== Received payload ===");
      log("PAYLOAD", `prompt_id='${promptId}', source='${payload.source}', content_length=${content.length}`);
      const finalText = now.displayText !== "" ? now.getFinalText() : "";
      if (
        chains({
          isVisible: now.isVisible,
          displayText: now.displayText,
          hasError: now.error !== null,
          isLoading: now.isLoading,
          isGenerating: now.isGenerating,
          source: payload.source,
          promptId,
          finalText,
        })
      ) {
        void refetch();
        setMinimalMode(false);
        if (payload.minimal_mode) invoke("hide_minimal_indicator").catch(() => undefined);
        setSelectedPromptId(promptId);
        setHasExecuted(true);
        clearEdit();
        pendingPromptIdRef.current = promptId;
        scheduleRun(finalText, promptOverrides(now.prompts, promptId));
        log("PAYLOAD", `Prompt shortcut follow-up: prompt_id='${promptId}', effective_text_length=${finalText.length}`);
        return;
      }
      void refetch();
      if (!payload.minimal_mode) resetWindowHeight();
      setHasExecuted(false);
      setLastInput("");
      setDiffBaseText("");
      setManualInput("");
      setClipboardContext("");
      setContextSource("");
      setRunMode(null);
      clearEdit();
      setMinimalMode(payload.minimal_mode === true);
      minimalPasteInProgress.current = false;
      pendingOverridesRef.current = null;
      pendingRunRef.current = null;
      cancel();
      setIsVisible(true);
      if (promptId !== "") {
        setSelectedPromptId(promptId);
        pendingPromptIdRef.current = promptId;
        log("PAYLOAD", `Set selectedPromptId='${promptId}'`);
      } else {
        setSelectedPromptId(null);
        pendingPromptIdRef.current = null;
        log("PAYLOAD", "No prompt_id in payload, set selectedPromptId=null");
      }
      const clipboardRun = payload.source === "clipboard" && promptId !== "";
      log("PAYLOAD", `Conditions: clipboard+prompt_id=${payload.source === "clipboard" ? promptId : "false"}, manual/no_prompt_id=${String(payload.source === "manual" || promptId === "")}`);
      if (clipboardRun) {
        scheduleRun(content, promptOverrides(now.prompts, promptId));
        log("PAYLOAD", `Set pendingRunRef='clipboard', pendingContentRef length=${content.length}`);
        log("PAYLOAD", "Expected view: RESULT (showResultView should be true)");
      } else if (content !== "") {
        setClipboardContext(content);
        setContextSource(payload.content_source || "clipboard");
        log("PAYLOAD", `Set clipboardContext length=${content.length}`);
        log("PAYLOAD", "Expected view: INPUT (showResultView should be false)");
      }
    },
    [refetch, clearEdit, scheduleRun, cancel],
  );
  usePendingPrompt(handlePayload);

  // --- copy and paste back ----------------------------------------------------------
  const chooseOutput = useCallback(
    (verb: "Copying" | "Pasting"): string | null => {
      const text = result || streamingText;
      if (!text) return null;
      if (editedResult !== null) {
        log("ACTION", `Using edited result, length=${editedResult.length}`);
        return editedResult;
      }
      if (showDiff && finalTextGetterRef.current) {
        const adjusted = finalTextGetterRef.current();
        log("ACTION", `Using diff-adjusted text, length=${adjusted.length}`);
        return adjusted;
      }
      log("ACTION", `${verb} raw result, length=${text.length}`);
      return text;
    },
    [result, streamingText, editedResult, showDiff],
  );

  // The start both closing actions share: once only, the chosen text on the
  // clipboard. False when there is no text or the clipboard could not be written.
  const putOutputOnClipboard = useCallback(
    async (verb: "Copying" | "Pasting", nothing: string, written: string) => {
      if (closingRef.current) return false;
      const text = chooseOutput(verb);
      if (text === null) {
        log("ACTION", nothing);
        return false;
      }
      closingRef.current = true;
      try {
        await writeClipboard(text);
      } catch (failure) {
        closingRef.current = false;
        console.error("Failed to write the clipboard:", failure);
        return false;
      }
      log("ACTION", written);
      return true;
    },
    [chooseOutput],
  );

  const handleCopyAndClose = useCallback(async () => {
    log("ACTION", "=== handleCopyAndClose called ===");
    if (!(await putOutputOnClipboard("Copying", "No text to copy, aborting", "Text copied to clipboard"))) return;
    try {
      await restoreFocus();
      log("ACTION", "Focus restored to previous window");
    } catch (failure) {
      log("ACTION", `Failed to restore focus: ${String(failure)}`);
    }
    await resetAndHide();
    log("ACTION", "Window hidden");
  }, [putOutputOnClipboard, restoreFocus, resetAndHide]);

  const handlePasteAndClose = useCallback(async () => {
    log("ACTION", "=== handlePasteAndClose called ===");
    if (!(await putOutputOnClipboard("Pasting", "No text to paste, aborting", "Text written to clipboard"))) return;
    try {
      await restoreFocus();
      log("ACTION", "Focus restored to previous window");
    } catch (failure) {
      log("ACTION", `Failed to restore focus: ${String(failure)}`);
    }
    // Asked even after a failed restore: the core itself refuses the keystroke
    // when the remembered window is gone, and the text stays on the clipboard.
    try {
      await invoke("simulate_paste_command");
      log("ACTION", "Paste command simulated");
    } catch (failure) {
      log("ACTION", `Failed to simulate paste: ${String(failure)}`);
      console.error("Failed to simulate paste:", failure);
    }
    await resetAndHide();
    log("ACTION", "Window hidden after paste");
  }, [putOutputOnClipboard, restoreFocus, resetAndHide]);

  // --- edit -------------------------------------------------------------------------
  const focusEditSoon = () => requestAnimationFrame(() => editRef.current?.focus());
  // The text the edit started from: while editing no diff view is shown, so
  // getFinalText no longer gives the diff-adjusted text to compare with.
  const editStartTextRef = useRef("");
  const onEnterEditMode = useCallback(() => {
    const start = getFinalText();
    editStartTextRef.current = start;
    setEditDraftText(start);
    setIsEditing(true);
    focusEditSoon();
  }, [getFinalText]);
  const onSaveEdit = useCallback(() => {
    setEditedResult(editDraftText);
    setIsEditing(false);
    setShowDiscardDialog(false);
  }, [editDraftText]);
  const onCancelEdit = useCallback(() => {
    if (editDraftText !== editStartTextRef.current) {
      setShowDiscardDialog(true);
      return;
    }
    setIsEditing(false);
    setEditDraftText("");
  }, [editDraftText]);
  const onDiscardEdit = useCallback(() => {
    setIsEditing(false);
    setEditDraftText("");
    setShowDiscardDialog(false);
  }, []);
  const onKeepEditing = useCallback(() => {
    setShowDiscardDialog(false);
    focusEditSoon();
  }, []);

  // --- diff settings ------------------------------------------------------------------
  const writePromptSetting = useCallback(
    (updates: Partial<Prompt>) => {
      if (selectedPrompt) updatePrompt.mutate({ id: selectedPrompt.id, updates });
    },
    [selectedPrompt, updatePrompt],
  );
  const onToggleShowDiff = useCallback(() => {
    if (selectedPrompt) writePromptSetting({ showDiff: !selectedPrompt.showDiff });
    else setLocalShowDiff((value) => !value);
  }, [selectedPrompt, writePromptSetting]);
  const onDiffModeChange = useCallback(
    (mode: DiffMode) => (selectedPrompt ? writePromptSetting({ diffMode: mode }) : setLocalDiffMode(mode)),
    [selectedPrompt, writePromptSetting],
  );
  const onDiffAlgorithmChange = useCallback(
    (algorithm: DiffAlgorithm) => (selectedPrompt ? writePromptSetting({ diffAlgorithm: algorithm }) : setLocalDiffAlgorithm(algorithm)),
    [selectedPrompt, writePromptSetting],
  );
  const onFinalTextReady = useCallback((getter: FinalTextGetter | null) => {
    finalTextGetterRef.current = getter;
  }, []);

  // --- minimal mode -------------------------------------------------------------------
  useEffect(() => {
    if (!minimalMode || result === null || minimalPasteInProgress.current) return;
    minimalPasteInProgress.current = true;
    const text = result;
    void (async () => {
      try {
        await writeClipboard(text);
        await invoke("hide_minimal_indicator");
        await invoke("restore_previous_focus");
        await delay(MINIMAL_PASTE_DELAY_MS);
        await invoke("simulate_paste_command");
      } catch (failure) {
        console.error("Minimal mode auto-paste failed:", failure);
      }
      minimalPasteInProgress.current = false;
      await resetAndHide();
    })();
  }, [minimalMode, result, resetAndHide]);

  useEffect(() => {
    if (!minimalMode || error === null) return;
    invoke("show_minimal_indicator_error").catch((failure: unknown) => console.error("Failed to show minimal indicator error:", failure));
    void resetAndHide();
  }, [minimalMode, error, resetAndHide]);

  const resetRef = useRef(resetAndHide);
  resetRef.current = resetAndHide;
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  // --- window events and housekeeping ---------------------------------------------------
  useEffect(() => {
    const stops: Promise<() => Promise<void>>[] = [];
    let lastFocus: string | null = null;
    const focus = (state: string) => () => {
      if (state === lastFocus) return;
      lastFocus = state;
      log("WINDOW", `Focus changed: ${state}`);
    };
    stops.push(
      listen("cancel-minimal", () => {
        log("MINIMAL", "Cancel requested from indicator");
        cancelRef.current();
        void resetRef.current();
      }),
      listen("shell://close-requested", () => {
        log("WINDOW", "Close requested, hiding instead");
        void resetRef.current();
      }),
      listen("shell://focus", focus("FOCUSED")),
      listen("shell://blur", focus("BLURRED")),
    );
    return () => {
      for (const stop of stops) stop.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, []);

  const mountInfo = useRef({ count: prompts.length, model: defaultModelLoading ? null : defaultModel.name, models: availableModels.length });
  useEffect(() => {
    log("INIT", "=== PromptWindowContent mounted ===");
    const info = mountInfo.current;
    log("INIT", `prompts_count=${info.count}, defaultModel=${info.model ?? "none"}, availableModels=${info.models}`);
    return () => log("INIT", "=== PromptWindowContent unmounted ===");
  }, []);

  useEffect(() => {
    if (!settingsLoading) setFrontendDebugMode(settings.DEBUG_MODE_ENABLED === true);
  }, [settingsLoading, settings.DEBUG_MODE_ENABLED]);

  useEffect(() => {
    if (selectedModel === null && !defaultModelLoading) setSelectedModel(defaultModel);
  }, [selectedModel, defaultModelLoading, defaultModel]);

  useEffect(() => {
    if (!selectedPrompt || modelsLoading) return;
    const match = availableModels.find((entry) => entry.name === selectedPrompt.model && entry.provider === selectedPrompt.provider);
    if (match) setSelectedModel(match);
  }, [selectedPrompt, availableModels, modelsLoading]);

  // A run on its way (scheduled or pending) leaves an unknown id to the pending-run
  // step, which logs the fall-back to Quick Prompt before it drops the id.
  useEffect(() => {
    if (promptsLoading || selectedPromptId === null || selectedPrompt) return;
    if (pendingRunRef.current !== null || scheduledRunsRef.current > 0) return;
    setSelectedPromptId(null);
  }, [promptsLoading, selectedPromptId, selectedPrompt]);

  const previousPrompt = useRef<string | null>(null);
  useEffect(() => {
    if (previousPrompt.current === selectedPromptId) return;
    log("SELECT", `Prompt changed: ${previousPrompt.current ?? "none"} → ${selectedPromptId ?? "none"} (name='${selectedPrompt?.name ?? QUICK_PROMPT}')`);
    previousPrompt.current = selectedPromptId;
  }, [selectedPromptId, selectedPrompt]);
  const previousModel = useRef<string | null>(null);
  useEffect(() => {
    const name = selectedModel?.name ?? null;
    if (previousModel.current === name) return;
    log("SELECT", `Model changed: ${previousModel.current ?? "none"} → ${name ?? "none"}`);
    previousModel.current = name;
  }, [selectedModel]);

  const previousView = useRef<string>("initial");
  const resultOrNot = view === "RESULT" ? "RESULT" : "INPUT";
  useEffect(() => {
    if (previousView.current === resultOrNot) return;
    log("VIEW", `View changed: ${previousView.current} → ${view}`);
    log("VIEW", `State: hasExecuted=${String(hasExecuted)}, pendingRun=${pendingRunRef.current ?? "null"}, isLoading=${String(isLoading)}, result=${String(result !== null)}, error=${String(error !== null)}, isWaiting=${String(view === "WAITING")}`);
    previousView.current = resultOrNot;
  });

  // --- keyboard ----------------------------------------------------------------------------
  const keyState = useRef({ view, isEditing, displayText, isLoading, isGenerating, prompts, selectedPromptId });
  keyState.current = { view, isEditing, displayText, isLoading, isGenerating, prompts, selectedPromptId };
  const actions = useRef({ handleManualSend, handleRegenerate, handleCopyAndClose, handlePasteAndClose, onEnterEditMode, onSaveEdit, onCancelEdit, resetAndHide, restoreFocus, cancel });
  actions.current = { handleManualSend, handleRegenerate, handleCopyAndClose, handlePasteAndClose, onEnterEditMode, onSaveEdit, onCancelEdit, resetAndHide, restoreFocus, cancel };

  useEffect(() => {
    if (!isVisible || minimalMode) return;
    const onKey = (event: KeyboardEvent) => {
      const s = keyState.current;
      const a = actions.current;
      const handled = () => event.preventDefault();
      const mod = withMod(event);
      // Ctrl+digit only: with Shift or Alt held it is another key (Ctrl+Shift+7 opens the model search).
      const selectDigit = () => {
        if (!mod || event.shiftKey || event.altKey) return false;
        if (!/^Digit\d$|^\d$/.test(event.code.startsWith("Digit") ? event.code : event.key)) return false;
        const digit = Number(event.code.startsWith("Digit") ? event.code.slice(5) : event.key);
        const choice = promptByDigit(s.prompts, digit);
        if (choice.found) setSelectedPromptId(choice.id);
        handled();
        return true;
      };
      const cycle = () => {
        if (event.key !== "Tab" || !event.shiftKey) return false;
        handled();
        if (s.prompts.length > 0) setSelectedPromptId(stepPrompt(s.prompts.map((prompt) => prompt.id), s.selectedPromptId, 1));
        return true;
      };
      if (s.view === "INPUT") {
        if (event.key === "Escape") {
          handled();
          a.restoreFocus().catch(() => undefined);
          void a.resetAndHide();
        } else if (event.key === "Enter" && mod) {
          handled();
          a.handleManualSend();
        } else if (!cycle()) selectDigit();
        return;
      }
      if (s.isEditing) {
        if (event.key === "Enter" && mod) {
          handled();
          a.onSaveEdit();
        } else if (event.key === "Escape") {
          handled();
          a.onCancelEdit();
        }
        return;
      }
      if (isTextField(document.activeElement)) return;
      const hasText = s.displayText !== "";
      const letter = event.key.toLowerCase();
      if (event.key === "Escape") {
        handled();
        void (async () => {
          if (s.isLoading) a.cancel();
          await a.restoreFocus().catch(() => undefined);
          await a.resetAndHide();
        })();
      } else if (letter === "r" && !mod && hasText) {
        handled();
        a.handleRegenerate();
      } else if (letter === "e" && !mod && !event.shiftKey && hasText && !s.isLoading && !s.isGenerating) {
        handled();
        a.onEnterEditMode();
      } else if (letter === "f" && !mod && !event.shiftKey && hasText) {
        handled();
        followUpRef.current?.focus();
      } else if (cycle() || selectDigit()) {
        // handled above
      } else if (event.key === "Enter" && event.shiftKey && hasText) {
        handled();
        void a.handlePasteAndClose();
      } else if (event.key === "Enter" && !mod && hasText) {
        handled();
        void a.handleCopyAndClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isVisible, minimalMode]);

  // --- the panel ---------------------------------------------------------------------------
  const [hue, setHue] = useState(randomHue);
  const loading = view !== "INPUT" && (pendingRun || isLoading || isGenerating);
  const wasLoading = useRef(false);
  useEffect(() => {
    if (loading && !wasLoading.current && loadingColor.config.mode === "random") setHue(randomHue());
    wasLoading.current = loading;
  }, [loading, loadingColor.config.mode]);
  const gradient = loadingBorderGradient(loadingColor.config.mode, loadingColor.config.mode === "random" ? hue : loadingColor.config.hue);

  useAutoResize(panelRef, isVisible && !minimalMode);

  const catalogueReader = catalogueWanted ? <ModelCatalogue onChange={setCatalogue} /> : null;
  if (!isVisible || minimalMode) return catalogueReader;

  const selectedModelName = selectedModel?.label ?? effectiveModel.label;
  const followUpBarProps = {
    selectedPromptId,
    setSelectedPromptId,
    prompts,
    selectedModelName,
    selectedModel: effectiveModel,
    onModelChange: setSelectedModel,
    onFollowUp: handleFollowUp,
    isBusy: pendingRun || isLoading || isGenerating,
    textareaRef: followUpRef,
  };
  const inputProps = {
    manualInput,
    setManualInput,
    clipboardContext,
    contextSource,
    onClearContext: () => {
      setClipboardContext("");
      setContextSource("");
    },
    selectedPromptId,
    setSelectedPromptId,
    prompts,
    selectedModel: effectiveModel,
    selectedModelName,
    onModelChange: setSelectedModel,
    onRun: handleManualSend,
    resetAndHide: () => void resetAndHide(),
    textareaRef: inputRef,
  };

  return (
    <>
    {catalogueReader}
    <div
      ref={panelRef}
      className="prompt-panel"
      data-loading={loading ? "true" : "false"}
      data-view={view}
      style={{ "--loading-border-gradient": gradient } as React.CSSProperties}
    >
      <LoadingBorder />
      {view === "RESULT" && (
        <ResultView
          isPending={pendingRun}
          isLoading={isLoading}
          isStreaming={isStreaming}
          isGenerating={isGenerating}
          displayText={displayText}
          error={error}
          fallbackNotice={fallbackNotice}
          showDiff={showDiff}
          diffMode={diffMode}
          diffAlgorithm={diffAlgorithm}
          diffBaseText={diffBaseText}
          onRegenerate={handleRegenerate}
          onPasteAndClose={() => void handlePasteAndClose()}
          onCopyAndClose={() => void handleCopyAndClose()}
          onClose={() => void resetAndHide()}
          onToggleShowDiff={onToggleShowDiff}
          onDiffModeChange={onDiffModeChange}
          onDiffAlgorithmChange={onDiffAlgorithmChange}
          onFinalTextReady={onFinalTextReady}
          isEditing={isEditing}
          editDraftText={editDraftText}
          editedResult={editedResult}
          showDiscardDialog={showDiscardDialog}
          editTextareaRef={editRef}
          onEditDraftChange={setEditDraftText}
          onEnterEditMode={onEnterEditMode}
          onSaveEdit={onSaveEdit}
          onCancelEdit={onCancelEdit}
          onDiscardEdit={onDiscardEdit}
          onKeepEditing={onKeepEditing}
          followUpBarProps={followUpBarProps}
        />
      )}
      {view === "WAITING" && runMode === "manual" && <PromptInputView {...inputProps} isSubmitting />}
      {view === "WAITING" && runMode !== "manual" && (
        <div className="relative px-3.5 py-3" data-drag-region data-testid="waiting-view">
          <button
            type="button"
            aria-label="close"
            className="absolute top-2 right-2 rounded p-1 text-muted-foreground hover:bg-secondary hover:text-foreground"
            onClick={() => {
              cancel();
              restoreFocus().catch(() => undefined);
              void resetAndHide();
            }}
          >
            <X className="size-3.5" aria-hidden />
          </button>
          <p className={cn("line-clamp-3 whitespace-pre-wrap pr-6 text-sm text-muted-foreground")}>{previewText(lastInput || pendingContentRef.current || "")}</p>
          <p className="mt-1 text-xs text-muted-foreground">{t("promptResult.processing")}</p>
        </div>
      )}
      {view === "INPUT" && <PromptInputView {...inputProps} />}
    </div>
    </>
  );
}

interface CatalogueState {
  defaultModel: ModelOption;
  defaultModelLoading: boolean;
  availableModels: ModelOption[];
  modelsLoading: boolean;
}

const noCatalogue: CatalogueState = { defaultModel: FALLBACK_MODEL, defaultModelLoading: true, availableModels: [], modelsLoading: true };

function ModelCatalogue({ onChange }: { onChange: (state: CatalogueState) => void }) {
  const { defaultModel, isLoading: defaultModelLoading } = useDefaultModel();
  const { models: availableModels, isLoading: modelsLoading } = useAvailableModels();
  useEffect(
    () => onChange({ defaultModel, defaultModelLoading, availableModels, modelsLoading }),
    [onChange, defaultModel, defaultModelLoading, availableModels, modelsLoading],
  );
  return null;
}
