// The prompt window's controller: draws the flow's state and sends it every
// payload, key and click as an event (flow-machine.ts decides, flow-effects.ts
// carries out what it decides).
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { pasteableText } from "../shared/clipboard.ts";
import type { Prompt } from "../shared/db/prompts-repository.ts";
import { useRecordRun } from "../shared/db/useRecordRun.ts";
import { useLoadingColor } from "../shared/hooks/useLoadingColor.ts";
import { usePrompts } from "../shared/hooks/usePrompts.ts";
import { useSettings } from "../shared/hooks/useSettings.ts";
import { listen } from "../shared/ipc.ts";
import { frontendLogQueued, setFrontendDebugMode } from "../shared/logger/debug-logger.ts";
import type { ModelOption } from "../shared/models/model-options.ts";
import { useAvailableModels } from "../shared/models/useAvailableModels.ts";
import { useDefaultModel } from "../shared/models/useDefaultModel.ts";
import type { FinalTextGetter } from "./diff/DiffView.tsx";
import { createFlowStore, type FlowServices, type FlowStore } from "./flow-effects.ts";
import {
  diffSettings,
  displayText,
  effectiveModel,
  isCutShort,
  isGenerating,
  isLoading,
  isPending,
  isStreaming,
  isVisible,
  viewOf,
  type FlowEvent,
  type FocusTarget,
} from "./flow-machine.ts";
import { MAX_HEIGHT, useAutoResize } from "./frame/auto-resize.ts";
import { loadingBorderGradient, randomHue } from "./frame/loading-border.ts";
import { LoadingBorder } from "./frame/LoadingBorder.tsx";
import { usePendingPrompt } from "./frame/usePendingPrompt.ts";
import { useInvocationNotice } from "./frame/useInvocationNotice.ts";
import { PromptInputView } from "./input/PromptInputView.tsx";
import { withMod } from "./input/keys.ts";
import { ResultView } from "./result/ResultView.tsx";
import { WaitingView } from "./WaitingView.tsx";

const log = frontendLogQueued;
const isTextField = (element: Element | null) =>
  element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && element.type !== "checkbox") || (element instanceof HTMLElement && element.isContentEditable);

export interface PromptWindowContentProps {
  prompts: Prompt[];
  promptsLoading: boolean;
}

// The flow's store for the page's lifetime; its services always reach the latest hooks.
function useFlowStore(services: FlowServices): FlowStore {
  const latest = useRef(services);
  latest.current = services;
  const store = useRef<FlowStore | null>(null);
  store.current ??= createFlowStore(() => latest.current);
  return store.current;
}

// The loading band's hue: a new one each time a run starts in mode "random".
function useLoadingBand(loading: boolean) {
  const loadingColor = useLoadingColor();
  const mode = loadingColor.config.mode;
  const [hue, setHue] = useState(randomHue);
  const wasLoading = useRef(false);
  useEffect(() => {
    if (loading && !wasLoading.current && mode === "random") setHue(randomHue());
    wasLoading.current = loading;
  }, [loading, mode]);
  return loadingBorderGradient(mode, mode === "random" ? hue : loadingColor.config.hue);
}

export function PromptWindowContent({ prompts, promptsLoading }: PromptWindowContentProps) {
  const { t } = useTranslation();
  const { refetch, updatePrompt } = usePrompts();
  const recordRun = useRecordRun();
  const { settings, isLoading: settingsLoading } = useSettings();
  // The catalogue is read from the first payload on, not when the page starts.
  const [modelsWanted, setModelsWanted] = useState(false);

  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const followUpRef = useRef<HTMLTextAreaElement | null>(null);
  const editRef = useRef<HTMLTextAreaElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);

  const focus = useCallback((target: FocusTarget) => {
    if (target === "followUp") {
      followUpRef.current?.focus();
      return;
    }
    requestAnimationFrame(() => {
      const area = editRef.current;
      if (!area) return;
      area.focus();
      area.setSelectionRange(area.value.length, area.value.length);
    });
  }, []);

  const store = useFlowStore({
    refetchPrompts: () => refetch().then((answer) => answer.data ?? []),
    loadModels: () => setModelsWanted(true),
    recordRun: (run) => recordRun.mutate(run),
    updatePrompt: (id, updates) => updatePrompt.mutate({ id, updates }),
    focus,
  });
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const send = store.dispatch;
  const on = useCallback((event: FlowEvent) => () => void send(event), [send]);

  useEffect(() => {
    send({ type: "prompts", prompts, loaded: !promptsLoading });
  }, [send, prompts, promptsLoading]);
  useEffect(() => {
    send({ type: "streaming", enabled: settings.STREAMING_ENABLED !== false, loaded: !settingsLoading });
  }, [send, settingsLoading, settings.STREAMING_ENABLED]);
  useEffect(() => {
    if (!settingsLoading) setFrontendDebugMode(settings.DEBUG_MODE_ENABLED === true);
  }, [settingsLoading, settings.DEBUG_MODE_ENABLED]);

  const invocation = useInvocationNotice();
  usePendingPrompt((payload) => {
    invocation.onPayload(payload);
    void send({ type: "payload", payload, at: performance.now() });
  });

  // --- window events and housekeeping ---------------------------------------------------
  useEffect(() => {
    const stops: Promise<() => Promise<void>>[] = [];
    let lastFocus: string | null = null;
    const focusChanged = (focusState: string) => () => {
      if (focusState === lastFocus) return;
      lastFocus = focusState;
      log("WINDOW", `Focus changed: ${focusState}`);
    };
    stops.push(
      listen("cancel-minimal", () => void send({ type: "cancelMinimal" })),
      listen<{ content?: unknown; content_source?: unknown }>("late-selection", ({ payload }) => {
        if (typeof payload?.content !== "string") return;
        const contentSource = typeof payload.content_source === "string" ? payload.content_source : "selection";
        void send({ type: "lateSelection", content: payload.content, contentSource });
      }),
      listen("shell://close-requested", () => void send({ type: "closeRequested" })),
      listen("shell://focus", focusChanged("FOCUSED")),
      listen("shell://blur", focusChanged("BLURRED")),
    );
    return () => {
      for (const stop of stops) stop.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, [send]);

  const mountInfo = useRef({ count: prompts.length });
  useEffect(() => {
    log("INIT", "=== PromptWindowContent mounted ===");
    const { defaultModel, availableModels } = store.getState();
    log("INIT", `prompts_count=${mountInfo.current.count}, defaultModel=${defaultModel?.name ?? "none"}, availableModels=${availableModels.length}`);
    return () => log("INIT", "=== PromptWindowContent unmounted ===");
  }, [store]);

  // --- keyboard ----------------------------------------------------------------------------
  const visible = isVisible(state) && !state.minimal;
  useEffect(() => {
    if (!visible) return;
    const onKey = (event: KeyboardEvent) => {
      const input = {
        key: event.key,
        code: event.code,
        mod: withMod(event),
        shift: event.shiftKey,
        alt: event.altKey,
        inTextField: isTextField(document.activeElement),
        at: event.timeStamp,
      };
      if (send({ type: "key", input })) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible, send]);

  // --- the panel ---------------------------------------------------------------------------
  const view = viewOf(state);
  const pending = isPending(state);
  const loading = pending || isLoading(state) || isGenerating(state);
  const banded = view !== "INPUT" && loading;
  const gradient = useLoadingBand(banded);
  useAutoResize(panelRef, visible);

  const onFinalTextReady = useCallback((getter: FinalTextGetter | null) => void send({ type: "diffText", getter }), [send]);
  const setSelectedPromptId = useCallback((id: string | null) => void send({ type: "selectPrompt", id }), [send]);
  const onModelChange = useCallback((model: ModelOption) => void send({ type: "selectModel", model }), [send]);
  const onFollowUp = useCallback((value: string) => void send({ type: "followUp", text: value }), [send]);
  const chosenModel = effectiveModel(state);
  const selectedModelName = chosenModel?.label ?? t("common.loading");
  const shared = useMemo(
    () => ({ selectedPromptId: state.selectedPromptId, setSelectedPromptId, prompts: state.prompts, selectedModelName, selectedModel: chosenModel, onModelChange }),
    [state.selectedPromptId, setSelectedPromptId, state.prompts, selectedModelName, chosenModel, onModelChange],
  );

  const catalogue = modelsWanted ? <ModelCatalogue send={send} /> : null;
  if (!visible) return catalogue;

  // What a copy or a paste would give, not what the model sent.
  const text = pasteableText(displayText(state));
  const diff = diffSettings(state);
  const inputView = (submitting: boolean) => (
    <PromptInputView
      {...shared}
      manualInput={state.manualInput}
      setManualInput={(value) => void send({ type: "manualInput", text: value })}
      clipboardContext={state.clipboardContext}
      contextSource={state.contextSource}
      onClearContext={on({ type: "clearContext" })}
      onRun={on({ type: "send" })}
      resetAndHide={(at) => void send({ type: "inputEscape", at })}
      textareaRef={inputRef}
      isSubmitting={submitting}
    />
  );

  return (
    <>
      {catalogue}
      <div
        ref={panelRef}
        className="prompt-panel flex flex-col"
        // The window's outline where no compositor shows its transparent corners.
        data-window-shape=""
        data-loading={banded ? "true" : "false"}
        data-view={view}
        // The window stops growing here: the views scroll inside.
        style={{ "--loading-border-gradient": gradient, maxHeight: MAX_HEIGHT } as React.CSSProperties}
      >
        <LoadingBorder on={banded} />
        {state.notPasted && (
          <div role="status" className="mx-3 mt-3 rounded-md border border-amber-500/40 bg-amber-500/10 px-2.5 py-1.5 text-xs text-amber-700 dark:text-amber-300" data-testid="not-pasted-notice">
            {t("promptResult.notPasted")}
          </div>
        )}
        {invocation.notice === "keys-unavailable" && (
          <div role="status" className="mx-3 mt-3 rounded-md border border-amber-500/40 bg-amber-500/10 px-2.5 py-1.5 text-xs text-amber-700 dark:text-amber-300" data-testid="keys-unavailable-notice">
            {t("promptWindow.keysUnavailable")}
          </div>
        )}
        {view === "RESULT" && (
          <ResultView
            isPending={pending}
            isLoading={isLoading(state)}
            isStreaming={isStreaming(state)}
            isGenerating={isGenerating(state)}
            displayText={text}
            error={state.run?.error ?? null}
            isCutShort={isCutShort(state)}
            fallbackNotice={state.run?.fallbackNotice ?? null}
            showDiff={diff.showDiff}
            diffMode={diff.diffMode}
            diffAlgorithm={diff.diffAlgorithm}
            diffBaseText={state.diffBaseText}
            onRegenerate={on({ type: "regenerate" })}
            onPasteAndClose={on({ type: "copy", paste: true })}
            onCopyAndClose={on({ type: "copy", paste: false })}
            onClose={on({ type: "close" })}
            onToggleShowDiff={on({ type: "toggleShowDiff" })}
            onDiffModeChange={(mode) => void send({ type: "diffMode", mode })}
            onDiffAlgorithmChange={(algorithm) => void send({ type: "diffAlgorithm", algorithm })}
            onFinalTextReady={onFinalTextReady}
            isEditing={state.phase === "editing"}
            editDraftText={state.editDraft}
            editedResult={state.editedResult}
            showDiscardDialog={state.showDiscardDialog}
            editTextareaRef={editRef}
            onEditDraftChange={(value) => void send({ type: "editDraft", text: value })}
            onEnterEditMode={on({ type: "enterEdit" })}
            onSaveEdit={on({ type: "saveEdit" })}
            onCancelEdit={on({ type: "cancelEdit" })}
            onDiscardEdit={on({ type: "discardEdit" })}
            onKeepEditing={on({ type: "keepEditing" })}
            followUpBarProps={{ ...shared, onFollowUp, isBusy: loading, textareaRef: followUpRef }}
          />
        )}
        {view === "WAITING" && state.runMode === "manual" && inputView(true)}
        {view === "WAITING" && state.runMode !== "manual" && <WaitingView text={state.lastInput || state.pending?.content || ""} onClose={on({ type: "waitingClose" })} />}
        {view === "INPUT" && inputView(false)}
      </div>
    </>
  );
}

// Reads the default model and the choosable models and hands them to the flow.
function ModelCatalogue({ send }: { send: FlowStore["dispatch"] }) {
  const { defaultModel, isLoading: defaultLoading } = useDefaultModel();
  const { models, isLoading: modelsLoading } = useAvailableModels();
  useEffect(() => {
    send({ type: "models", defaultModel: defaultLoading ? null : defaultModel, models, loaded: !modelsLoading });
  }, [send, defaultModel, defaultLoading, models, modelsLoading]);
  return null;
}
