// The prompt window's flow as one state machine: every payload, key, click,
// request report and data answer is an event; `transition` gives the next
// state and the effects to start (requests, recording, clipboard, focus,
// hiding). Nothing else starts them, so no two pieces of the window can race.
import type { RunInput } from "../shared/db/prompt-runs-repository.ts";
import type { DiffAlgorithm, DiffMode, Prompt } from "../shared/db/prompts-repository.ts";
import { PromptDefaults } from "../shared/db/prompts-repository.ts";
import type { ModelOption } from "../shared/models/model-options.ts";
import type { PromptPayload } from "./frame/usePendingPrompt.ts";
import { chains, chooseView, composeManualInput, finalText, followUpInput, promptByDigit, promptOverrides, promptSettings, type View } from "./flow.ts";
import { stepPrompt } from "./input/keys.ts";
import { effectiveValues, type GenerationStats, type RequestOptions, type RequestOverrides, type RequestReport, type RequestValues } from "./llm/request.ts";

export const QUICK_PROMPT = "Quick Prompt";

// hidden: waiting for a payload. input: the input view waits for the user.
// scheduled: a run waits to start (for the fresh prompt list or the default
// model). running: a request is under way. result: its answer or error is
// shown. editing: the answer is being edited. closing: copy, paste or Escape is
// giving the text and the focus back. pasting: minimal mode pastes its answer.
export type Phase = "hidden" | "input" | "scheduled" | "running" | "result" | "editing" | "closing" | "pasting";
export type RunMode = "clipboard" | "manual";

export interface DiffSettings {
  showDiff: boolean;
  diffMode: DiffMode;
  diffAlgorithm: DiffAlgorithm;
}

// The prompt and model a run is recorded under: those it was started with.
export interface RunRecord {
  promptId: string | null;
  promptName: string;
  promptText: string;
  provider: string;
  model: string;
}

export interface RunState {
  id: number;
  streamingText: string;
  isStreaming: boolean;
  isGenerating: boolean;
  result: string | null;
  error: string | null;
  fallbackNotice: string | null;
}

export interface PendingRun {
  content: string;
  mode: RunMode;
  // The payload's prompt: looked up in the list once the read it waits for has answered.
  promptId: string | null;
  base: string | null;
  // The prompt-list read this run waits for; 0 for none.
  listSeq: number;
}

export interface FlowState {
  phase: Phase;
  minimal: boolean;
  // Counts payloads that start afresh and resets: the end of a copy, paste or
  // close begun in an earlier epoch changes nothing.
  epoch: number;
  prompts: readonly Prompt[];
  promptsLoaded: boolean;
  listAsked: number;
  listAnswered: number;
  defaultModel: ModelOption | null;
  availableModels: readonly ModelOption[];
  modelsLoaded: boolean;
  modelsWanted: boolean;
  streaming: boolean;
  // The stored settings were read (or failed to be): `streaming` is the user's choice.
  settingsLoaded: boolean;
  selectedPromptId: string | null;
  selectedModel: ModelOption | null;
  manualInput: string;
  clipboardContext: string;
  contextSource: string;
  lastInput: string;
  diffBaseText: string;
  runMode: RunMode | null;
  hasExecuted: boolean;
  localDiff: DiffSettings;
  editDraft: string;
  // The text the edit started from: while editing no diff view is shown, so the
  // final text no longer gives the diff-adjusted text to compare with.
  editStart: string;
  editedResult: string | null;
  showDiscardDialog: boolean;
  // The diff view's final text while one is shown.
  diffText: (() => string) | null;
  pending: PendingRun | null;
  run: RunState | null;
  nextRunId: number;
  closingFrom: Phase | null;
  // While closing: the answer went to the clipboard but could not be pasted.
  notPasted: boolean;
  loggedView: "initial" | "RESULT" | "INPUT";
  // When the payload shown now was taken, on the page's clock: a key pressed
  // before it was meant for what the window showed then.
  payloadAt: number;
}

export interface KeyInput {
  key: string;
  code: string;
  mod: boolean;
  shift: boolean;
  alt: boolean;
  inTextField: boolean;
  // When the key was pressed, on the page's clock (the event's time stamp).
  at?: number;
}

export type FlowEvent =
  | { type: "payload"; payload: PromptPayload; at?: number }
  | { type: "key"; input: KeyInput }
  | { type: "inputEscape"; at?: number }
  | { type: "send" }
  | { type: "followUp"; text: string }
  | { type: "regenerate" }
  | { type: "copy"; paste: boolean }
  | { type: "close" }
  | { type: "waitingClose" }
  | { type: "enterEdit" }
  | { type: "editDraft"; text: string }
  | { type: "saveEdit" }
  | { type: "cancelEdit" }
  | { type: "discardEdit" }
  | { type: "keepEditing" }
  | { type: "selectPrompt"; id: string | null }
  | { type: "selectModel"; model: ModelOption }
  | { type: "manualInput"; text: string }
  | { type: "clearContext" }
  | { type: "toggleShowDiff" }
  | { type: "diffMode"; mode: DiffMode }
  | { type: "diffAlgorithm"; algorithm: DiffAlgorithm }
  | { type: "diffText"; getter: (() => string) | null }
  | { type: "request"; runId: number; input: string; record: RunRecord; report: RequestReport }
  | { type: "prompts"; prompts: readonly Prompt[]; loaded: boolean }
  | { type: "promptsRefetched"; seq: number; prompts: readonly Prompt[] }
  | { type: "models"; defaultModel: ModelOption | null; models: readonly ModelOption[]; loaded: boolean }
  | { type: "streaming"; enabled: boolean; loaded: boolean }
  | { type: "closeRequested" }
  | { type: "cancelMinimal" }
  | { type: "closed"; epoch: number; log?: string }
  | { type: "closeFailed"; epoch: number }
  | { type: "pasteDone"; epoch: number }
  // A selection the core captured after the payload was sent (a slow copy).
  | { type: "lateSelection"; content: string; contentSource: string }
  | { type: "notPasted"; epoch: number };

export type FocusTarget = "followUp" | "edit";

export type Effect =
  | { kind: "log"; category: string; message: string }
  | { kind: "refetchPrompts"; seq: number }
  | { kind: "loadModels" }
  | { kind: "resetWindowHeight" }
  | { kind: "hideIndicator" }
  | { kind: "showIndicatorError" }
  | { kind: "startRun"; runId: number; input: string; values: RequestValues; streaming: boolean; record: RunRecord }
  // runId null: no run under way (the routine only logs the request). quiet: a
  // new run replaces this one.
  | { kind: "cancelRun"; runId: number | null; quiet?: boolean }
  | { kind: "record"; run: RunInput }
  | { kind: "playSound" }
  | { kind: "hideWindow"; log?: string }
  // Without `then` the focus is given back without waiting for it.
  | { kind: "restoreFocus"; then?: FlowEvent }
  | { kind: "copyBack"; text: string; paste: boolean; epoch: number }
  | { kind: "minimalPaste"; text: string; epoch: number }
  | { kind: "focus"; target: FocusTarget }
  | { kind: "updatePrompt"; id: string; updates: Partial<Prompt> };

export interface Transition {
  state: FlowState;
  effects: Effect[];
  // A key the window answered (its default action is then prevented).
  handled: boolean;
}

export function initialFlowState(): FlowState {
  return {
    phase: "hidden",
    minimal: false,
    epoch: 0,
    prompts: [],
    promptsLoaded: false,
    listAsked: 0,
    listAnswered: 0,
    defaultModel: null,
    availableModels: [],
    modelsLoaded: false,
    modelsWanted: false,
    streaming: true,
    settingsLoaded: false,
    selectedPromptId: null,
    selectedModel: null,
    manualInput: "",
    clipboardContext: "",
    contextSource: "",
    lastInput: "",
    diffBaseText: "",
    runMode: null,
    hasExecuted: false,
    localDiff: { showDiff: PromptDefaults.showDiff, diffMode: PromptDefaults.diffMode, diffAlgorithm: PromptDefaults.diffAlgorithm },
    editDraft: "",
    editStart: "",
    editedResult: null,
    showDiscardDialog: false,
    diffText: null,
    pending: null,
    run: null,
    nextRunId: 1,
    closingFrom: null,
    notPasted: false,
    loggedView: "initial",
    payloadAt: Number.NEGATIVE_INFINITY,
  };
}

// --- what the state shows -----------------------------------------------------

export const selectedPrompt = (s: FlowState): Prompt | null => s.prompts.find((prompt) => prompt.id === s.selectedPromptId) ?? null;
export const effectiveModel = (s: FlowState): ModelOption | null => s.selectedModel ?? s.defaultModel;
export const isVisible = (s: FlowState): boolean => s.phase !== "hidden";
export const isLoading = (s: FlowState): boolean => s.run !== null && s.run.result === null && s.run.error === null;
export const isGenerating = (s: FlowState): boolean => s.run?.isGenerating === true;
export const isStreaming = (s: FlowState): boolean => s.run?.isStreaming === true;
export const isPending = (s: FlowState): boolean => s.phase === "scheduled";
export const runError = (s: FlowState): string | null => s.run?.error ?? null;

export function displayText(s: FlowState): string {
  const run = s.run;
  if (!run) return "";
  return run.isStreaming ? run.streamingText : (run.result ?? run.streamingText);
}

// An answer cut short by an error: shown with the error, never copied by Enter.
export const isCutShort = (s: FlowState): boolean => runError(s) !== null && displayText(s) !== "";

export function diffSettings(s: FlowState): DiffSettings {
  const prompt = selectedPrompt(s);
  return prompt ? { showDiff: prompt.showDiff, diffMode: prompt.diffMode, diffAlgorithm: prompt.diffAlgorithm } : s.localDiff;
}

export function currentFinalText(s: FlowState): string {
  return finalText({
    editedResult: s.editedResult,
    showDiff: diffSettings(s).showDiff,
    diffText: s.diffText,
    result: s.run?.result ?? null,
    streamingText: s.run?.streamingText ?? "",
  });
}

export function viewOf(s: FlowState): View {
  return chooseView({
    displayText: displayText(s),
    hasError: runError(s) !== null,
    hasExecuted: s.hasExecuted,
    isLoading: isLoading(s),
    isGenerating: isGenerating(s),
    pendingRun: isPending(s),
  });
}

// The window's request settings; none while a run without a prompt has no model yet.
export function requestOptions(s: FlowState): RequestOptions | null {
  const prompt = selectedPrompt(s);
  if (prompt) return promptSettings(prompt);
  const model = effectiveModel(s);
  if (!model) return null;
  return { provider: model.provider, model: model.name, promptTemplate: "", routingSort: "default", pinnedProvider: null, temperature: null, topP: null, maxTokens: null };
}

// --- the transition -------------------------------------------------------------

class Step {
  effects: Effect[] = [];
  handled = false;
  constructor(public s: FlowState) {}
  set(change: Partial<FlowState>) {
    this.s = { ...this.s, ...change };
  }
  log(category: string, message: string) {
    this.effects.push({ kind: "log", category, message });
  }
  fx(effect: Effect) {
    this.effects.push(effect);
  }
}

const noEdit = { editDraft: "", editStart: "", editedResult: null, showDiscardDialog: false } as const;
// What a payload that starts afresh and a reset both clear.
const noRun = {
  hasExecuted: false,
  lastInput: "",
  diffBaseText: "",
  manualInput: "",
  clipboardContext: "",
  contextSource: "",
  runMode: null,
  ...noEdit,
  pending: null,
  closingFrom: null,
  notPasted: false,
} as const;

function cancelRun(step: Step) {
  const run = step.s.run;
  step.fx({ kind: "cancelRun", runId: run && isLoading(step.s) ? run.id : null });
  step.set({ run: null });
}

function resetAndHide(step: Step, log?: string) {
  cancelRun(step);
  step.set({ ...noRun, phase: "hidden", minimal: false, epoch: step.s.epoch + 1, selectedPromptId: null });
  step.fx({ kind: "hideWindow", log });
}

function refetchPrompts(step: Step): number {
  const seq = step.s.listAsked + 1;
  step.set({ listAsked: seq });
  step.fx({ kind: "refetchPrompts", seq });
  return seq;
}

// Starts a run now; `overrides` are the payload prompt's own settings.
function runPrompt(step: Step, input: string, mode: RunMode, overrides: RequestOverrides | null, base: string | null) {
  const options = requestOptions(step.s);
  if (!options) throw new Error("a run without a model");
  const values = effectiveValues(options, overrides);
  step.log("ACTION", "=== runPrompt called ===");
  step.log("ACTION", `mode='${mode}', input_length=${input.length}, provider='${values.provider}', model='${values.model}'`);
  const replaced = step.s.run;
  if (replaced && isLoading(step.s)) step.fx({ kind: "cancelRun", runId: replaced.id, quiet: true });
  const prompt = selectedPrompt(step.s);
  const record: RunRecord = {
    promptId: prompt?.id ?? null,
    promptName: prompt?.name ?? QUICK_PROMPT,
    promptText: prompt?.prompt ?? "",
    provider: options.provider,
    model: options.model,
  };
  const id = step.s.nextRunId;
  step.set({
    phase: "running",
    lastInput: input,
    diffBaseText: base ?? input,
    runMode: mode,
    pending: null,
    nextRunId: id + 1,
    run: { id, streamingText: "", isStreaming: false, isGenerating: true, result: null, error: null, fallbackNotice: null },
  });
  step.fx({ kind: "startRun", runId: id, input, values, streaming: step.s.streaming, record });
}

// Schedules a run; the pending-run step that follows every event starts it at
// once when the window knows what to run it with.
function runOrSchedule(step: Step, input: string, mode: RunMode, base: string | null) {
  step.set({ pending: { content: input, mode, promptId: null, base, listSeq: 0 }, phase: "scheduled", runMode: mode });
}

// The pending-run step: starts the scheduled run once the fresh prompt list
// has answered for its prompt and, for a run without a prompt, once the
// default model is known; never before the settings say whether to stream.
function pendingRunStep(step: Step) {
  const pending = step.s.pending;
  if (step.s.phase !== "scheduled" || !pending || !step.s.settingsLoaded) return;
  if (pending.listSeq > step.s.listAnswered) return;
  let overrides: RequestOverrides | null = null;
  if (pending.promptId !== null) {
    if (step.s.selectedPromptId !== pending.promptId) {
      // The user chose another prompt (or none) while the run waited: that choice runs.
      step.set({ pending: { ...pending, promptId: null } });
    } else if (!step.s.prompts.some((prompt) => prompt.id === pending.promptId)) {
      step.log("PAYLOAD", `Prompt '${pending.promptId}' not found. Falling back to Quick Prompt execution.`);
      step.set({ selectedPromptId: null, pending: { ...pending, promptId: null } });
    } else overrides = promptOverrides(step.s.prompts, pending.promptId);
  }
  if (!requestOptions(step.s)) return;
  runPrompt(step, pending.content, pending.mode, overrides, pending.base);
}

function clearEdit(step: Step) {
  step.set(noEdit);
}

function payload(step: Step, p: PromptPayload, at: number | undefined) {
  if (at !== undefined) step.set({ payloadAt: at });
  const s = step.s;
  const promptId = p.prompt_id ?? "";
  const content = p.content ?? "";
  step.log("PAYLOAD", "=== Received payload ===");
  step.log("PAYLOAD", `prompt_id='${promptId}', source='${p.source}', content_length=${content.length}`);
  if (!s.modelsWanted) {
    step.set({ modelsWanted: true });
    step.fx({ kind: "loadModels" });
  }
  const shown = displayText(s);
  const chainInput = shown !== "" && s.phase !== "closing" && s.phase !== "pasting" ? currentFinalText(s) : "";
  const chaining = chains({
    isVisible: isVisible(s) && s.phase !== "closing" && s.phase !== "pasting",
    displayText: shown,
    hasError: runError(s) !== null,
    isLoading: isLoading(s),
    isGenerating: isGenerating(s),
    isPending: isPending(s),
    source: p.source,
    promptId,
    finalText: chainInput,
  });
  if (chaining) {
    const seq = refetchPrompts(step);
    step.set({ minimal: false });
    if (p.minimal_mode) step.fx({ kind: "hideIndicator" });
    step.set({ selectedPromptId: promptId, hasExecuted: true, ...noEdit, phase: "scheduled" });
    step.set({ pending: { content: chainInput, mode: "clipboard", promptId, base: null, listSeq: seq } });
    step.log("PAYLOAD", `Prompt shortcut follow-up: prompt_id='${promptId}', effective_text_length=${chainInput.length}`);
    return;
  }
  const seq = refetchPrompts(step);
  if (!p.minimal_mode) step.fx({ kind: "resetWindowHeight" });
  // The indicator of a minimal run that this payload replaces would wait for ever.
  const minimalUnderWay = s.minimal && (isLoading(s) || isPending(s));
  if (minimalUnderWay && !p.minimal_mode) step.fx({ kind: "hideIndicator" });
  step.set({ ...noRun, minimal: p.minimal_mode === true, epoch: s.epoch + 1 });
  cancelRun(step);
  if (promptId !== "") {
    step.set({ selectedPromptId: promptId });
    step.log("PAYLOAD", `Set selectedPromptId='${promptId}'`);
  } else {
    step.set({ selectedPromptId: null });
    step.log("PAYLOAD", "No prompt_id in payload, set selectedPromptId=null");
  }
  step.log(
    "PAYLOAD",
    `Conditions: clipboard+prompt_id=${p.source === "clipboard" ? promptId : "false"}, manual/no_prompt_id=${String(p.source === "manual" || promptId === "")}`,
  );
  if (p.source === "clipboard" && promptId !== "") {
    step.set({ phase: "scheduled", pending: { content, mode: "clipboard", promptId, base: null, listSeq: seq } });
    step.log("PAYLOAD", `Set pendingRunRef='clipboard', pendingContentRef length=${content.length}`);
    step.log("PAYLOAD", "Expected view: RESULT (showResultView should be true)");
    return;
  }
  step.set({ phase: "input" });
  if (content !== "") {
    step.set({ clipboardContext: content, contextSource: p.content_source || "clipboard" });
    step.log("PAYLOAD", `Set clipboardContext length=${content.length}`);
  }
  step.log("PAYLOAD", "Expected view: INPUT (showResultView should be false)");
}

// Taken while the input view still waits and nothing was typed; otherwise
// dropped, and the window stays as it is.
function lateSelection(step: Step, content: string, contentSource: string) {
  const s = step.s;
  if (s.phase !== "input" || s.minimal || s.manualInput !== "" || content === "") {
    step.log("PAYLOAD", `Late selection dropped, length=${content.length}`);
    return;
  }
  step.set({ clipboardContext: content, contextSource: contentSource || "selection" });
  step.log("PAYLOAD", `Late selection set as clipboardContext, length=${content.length}`);
}

function copyBack(step: Step, paste: boolean) {
  const s = step.s;
  const name = paste ? "handlePasteAndClose" : "handleCopyAndClose";
  step.log("ACTION", `=== ${name} called ===`);
  const text = s.run?.result || s.run?.streamingText || "";
  if (text === "") {
    step.log("ACTION", paste ? "No text to paste, aborting" : "No text to copy, aborting");
    return;
  }
  let chosen = text;
  if (s.editedResult !== null) {
    chosen = s.editedResult;
    step.log("ACTION", `Using edited result, length=${chosen.length}`);
  } else if (diffSettings(s).showDiff && s.diffText) {
    chosen = s.diffText();
    step.log("ACTION", `Using diff-adjusted text, length=${chosen.length}`);
  } else step.log("ACTION", `${paste ? "Pasting" : "Copying"} raw result, length=${chosen.length}`);
  step.set({ closingFrom: s.phase, phase: "closing" });
  step.fx({ kind: "copyBack", text: chosen, paste, epoch: s.epoch });
}

function regenerate(step: Step) {
  step.log("ACTION", "=== handleRegenerate called ===");
  if (isLoading(step.s) || isPending(step.s)) {
    step.log("ACTION", "Regenerate blocked - already loading");
    return;
  }
  clearEdit(step);
  const mode = step.s.runMode ?? "clipboard";
  step.log("ACTION", `Regenerating with mode='${mode}', input_length=${step.s.lastInput.length}`);
  runOrSchedule(step, step.s.lastInput, mode, step.s.diffBaseText);
}

function enterEdit(step: Step) {
  const start = currentFinalText(step.s);
  step.set({ editDraft: start, editStart: start, phase: "editing", showDiscardDialog: false });
  step.fx({ kind: "focus", target: "edit" });
}

function cancelEdit(step: Step) {
  if (step.s.editDraft !== step.s.editStart) step.set({ showDiscardDialog: true });
  else step.set({ phase: "result", editDraft: "" });
}

const RESULT_PHASES: readonly Phase[] = ["scheduled", "running", "result", "editing"];

// A key pressed before the payload shown now was taken: while the window was
// busy (a long diff drawn, say), the next invocation's payload came first.
const olderThanPayload = (s: FlowState, at: number | undefined) => at !== undefined && at < s.payloadAt;

function key(step: Step, input: KeyInput) {
  const s = step.s;
  // The notice that nothing was pasted: Escape or Enter closes at once.
  if (s.phase === "closing" && s.notPasted && (input.key === "Escape" || input.key === "Enter")) {
    step.handled = true;
    resetAndHide(step, "Window hidden");
    return;
  }
  if (s.minimal || (!RESULT_PHASES.includes(s.phase) && s.phase !== "input")) return;
  const handled = () => {
    step.handled = true;
  };
  // It does nothing at all, its default action included.
  if (olderThanPayload(s, input.at)) return handled();
  const selectDigit = () => {
    // Ctrl+digit only: with Shift or Alt held it is another key (Ctrl+Shift+7 opens the model search).
    if (!input.mod || input.shift || input.alt) return false;
    const source = input.code.startsWith("Digit") ? input.code.slice(5) : input.key;
    if (!/^\d$/.test(source)) return false;
    const choice = promptByDigit(s.prompts, Number(source));
    if (choice.found) step.set({ selectedPromptId: choice.id });
    handled();
    return true;
  };
  const cycle = () => {
    if (input.key !== "Tab" || !input.shift) return false;
    handled();
    if (s.prompts.length > 0) step.set({ selectedPromptId: stepPrompt(s.prompts.map((prompt) => prompt.id), s.selectedPromptId, 1) });
    return true;
  };
  if (viewOf(s) === "INPUT") {
    if (input.key === "Escape") {
      handled();
      step.fx({ kind: "restoreFocus" });
      resetAndHide(step);
    } else if (input.key === "Enter" && input.mod) {
      handled();
      send(step);
    } else if (!cycle()) selectDigit();
    return;
  }
  if (s.phase === "editing") {
    if (input.key === "Enter" && input.mod) {
      handled();
      step.set({ editedResult: s.editDraft, phase: "result", showDiscardDialog: false });
    } else if (input.key === "Escape") {
      handled();
      cancelEdit(step);
    }
    return;
  }
  if (input.inTextField) return;
  const hasText = displayText(s) !== "";
  const letter = input.key.toLowerCase();
  if (input.key === "Escape") {
    handled();
    if (isLoading(s)) cancelRun(step);
    step.set({ closingFrom: s.phase, phase: "closing" });
    step.fx({ kind: "restoreFocus", then: { type: "closed", epoch: s.epoch } });
  } else if (letter === "r" && !input.mod && hasText) {
    handled();
    regenerate(step);
  } else if (letter === "e" && !input.mod && !input.shift && hasText && !isLoading(s) && !isGenerating(s) && !isCutShort(s)) {
    handled();
    enterEdit(step);
  } else if (letter === "f" && !input.mod && !input.shift && hasText) {
    handled();
    step.fx({ kind: "focus", target: "followUp" });
  } else if (cycle() || selectDigit()) {
    // handled above
  } else if (input.key === "Enter" && !input.mod && hasText) {
    // As the buttons do, a cut answer too: the text shown, marked incomplete.
    handled();
    copyBack(step, input.shift);
  }
}

function send(step: Step) {
  const input = composeManualInput(step.s.manualInput, step.s.clipboardContext);
  if (input.trim() === "") return;
  step.set({ hasExecuted: true });
  runOrSchedule(step, input, "manual", null);
}

function report(step: Step, event: Extract<FlowEvent, { type: "request" }>) {
  const s = step.s;
  const run = s.run;
  const current = run !== null && run.id === event.runId && isLoading(s);
  const r = event.report;
  if (r.type === "success") {
    // A cancelled run that completes anyway is still recorded, under the prompt it ran.
    step.fx({ kind: "playSound" });
    step.fx({ kind: "record", run: runRecord(event.record, event.input, r.text, r.stats) });
  }
  if (!current || !run) return;
  switch (r.type) {
    case "streamStarted":
      step.set({ run: { ...run, isStreaming: true } });
      return;
    case "token":
      step.set({ run: { ...run, streamingText: run.streamingText + r.delta } });
      return;
    case "fallback":
      step.set({ run: { ...run, fallbackNotice: r.notice, streamingText: "", isStreaming: false, isGenerating: true } });
      return;
    case "success": {
      step.set({ run: { ...run, isStreaming: false, isGenerating: false, result: r.text } });
      if (s.phase === "closing") return;
      if (s.minimal) {
        step.set({ phase: "pasting" });
        step.fx({ kind: "minimalPaste", text: r.text, epoch: s.epoch });
      } else step.set({ phase: "result" });
      return;
    }
    case "failure":
      step.set({ run: { ...run, isStreaming: false, isGenerating: false, error: r.message } });
      if (s.phase === "closing") return;
      if (s.minimal) {
        step.fx({ kind: "showIndicatorError" });
        resetAndHide(step);
      } else step.set({ phase: "result" });
      return;
  }
}

export function runRecord(record: RunRecord, input: string, result: string, stats: GenerationStats): RunInput {
  return {
    ...record,
    inputText: input,
    resultText: result,
    tokens: { total: stats.tokens.total, input: stats.tokens.input, output: stats.tokens.output },
    durationMs: stats.duration,
    ttftMs: stats.ttftMs ?? null,
  };
}

function writeDiffSetting(step: Step, updates: Partial<DiffSettings>) {
  const prompt = selectedPrompt(step.s);
  if (prompt) step.fx({ kind: "updatePrompt", id: prompt.id, updates });
  else step.set({ localDiff: { ...step.s.localDiff, ...updates } });
}

function apply(step: Step, event: FlowEvent) {
  const s = step.s;
  switch (event.type) {
    case "payload":
      return payload(step, event.payload, event.at);
    case "key":
      return key(step, event.input);
    case "inputEscape":
      if (olderThanPayload(s, event.at)) return;
      if (s.phase === "input") resetAndHide(step);
      // The text area keeps the focus while the run it sent waits, and until
      // the view that follows is drawn: the window's own Escape then.
      else key(step, { key: "Escape", code: "Escape", mod: false, shift: false, alt: false, inTextField: false, at: event.at });
      return;
    case "send":
      if (viewOf(s) === "INPUT") send(step);
      return;
    case "followUp": {
      if (!RESULT_PHASES.includes(s.phase) || isLoading(s) || isPending(s)) return;
      const base = currentFinalText(s);
      clearEdit(step);
      runOrSchedule(step, followUpInput(event.text, base), "manual", base);
      return;
    }
    case "regenerate":
      if (RESULT_PHASES.includes(s.phase)) regenerate(step);
      return;
    case "copy":
      if (RESULT_PHASES.includes(s.phase)) copyBack(step, event.paste);
      return;
    case "close":
      if (isVisible(s)) resetAndHide(step);
      return;
    case "waitingClose":
      if (!isVisible(s)) return;
      cancelRun(step);
      step.fx({ kind: "restoreFocus" });
      resetAndHide(step);
      return;
    case "enterEdit":
      if (s.phase === "result" && displayText(s) !== "" && !isCutShort(s)) enterEdit(step);
      return;
    case "editDraft":
      if (s.phase === "editing") step.set({ editDraft: event.text });
      return;
    case "saveEdit":
      if (s.phase === "editing") step.set({ editedResult: s.editDraft, phase: "result", showDiscardDialog: false });
      return;
    case "cancelEdit":
      if (s.phase === "editing") cancelEdit(step);
      return;
    case "discardEdit":
      if (s.phase === "editing") step.set({ phase: "result", editDraft: "", showDiscardDialog: false });
      return;
    case "keepEditing":
      if (s.phase !== "editing") return;
      step.set({ showDiscardDialog: false });
      step.fx({ kind: "focus", target: "edit" });
      return;
    case "selectPrompt":
      step.set({ selectedPromptId: event.id });
      return;
    case "selectModel":
      step.set({ selectedModel: event.model });
      return;
    case "manualInput":
      step.set({ manualInput: event.text });
      return;
    case "clearContext":
      step.set({ clipboardContext: "", contextSource: "" });
      return;
    case "toggleShowDiff":
      return writeDiffSetting(step, { showDiff: !diffSettings(s).showDiff });
    case "diffMode":
      return writeDiffSetting(step, { diffMode: event.mode });
    case "diffAlgorithm":
      return writeDiffSetting(step, { diffAlgorithm: event.algorithm });
    case "diffText":
      step.set({ diffText: event.getter });
      return;
    case "request":
      return report(step, event);
    case "prompts":
      step.set({ prompts: event.prompts, promptsLoaded: event.loaded });
      return;
    case "promptsRefetched":
      step.set({ prompts: event.prompts, promptsLoaded: true, listAnswered: Math.max(s.listAnswered, event.seq) });
      return;
    case "models":
      step.set({ defaultModel: event.defaultModel, availableModels: event.models, modelsLoaded: event.loaded });
      return;
    case "streaming":
      step.set({ streaming: event.enabled, settingsLoaded: event.loaded });
      return;
    case "closeRequested":
      step.log("WINDOW", "Close requested, hiding instead");
      resetAndHide(step);
      return;
    case "cancelMinimal":
      step.log("MINIMAL", "Cancel requested from indicator");
      cancelRun(step);
      resetAndHide(step);
      return;
    case "closed":
      if (event.epoch === s.epoch && s.phase === "closing") resetAndHide(step, event.log);
      return;
    case "closeFailed":
      if (event.epoch === s.epoch && s.phase === "closing") step.set({ phase: s.closingFrom ?? "result", closingFrom: null });
      return;
    case "pasteDone":
      if (event.epoch === s.epoch && s.phase === "pasting") resetAndHide(step);
      return;
    case "notPasted":
      if (event.epoch === s.epoch && s.phase === "closing") {
        step.set({ notPasted: true });
        step.log("ACTION", "Not pasted: the answer stays on the clipboard");
      }
      return;
    case "lateSelection":
      return lateSelection(step, event.content, event.contentSource);
  }
}

// What follows any change: the default model as the first choice, the model of
// a newly selected prompt, a selection the loaded list lacks dropped, the
// pending-run step, and the log lines of what changed.
function settle(before: FlowState, step: Step) {
  if (step.s.defaultModel && !step.s.selectedModel) step.set({ selectedModel: step.s.defaultModel });
  const prompt = selectedPrompt(step.s);
  if (prompt && step.s.modelsLoaded && (prompt !== selectedPrompt(before) || step.s.availableModels !== before.availableModels)) {
    const match = step.s.availableModels.find((model) => model.name === prompt.model && model.provider === prompt.provider);
    if (match) step.set({ selectedModel: match });
  }
  pendingRunStep(step);
  const waitsForIt = step.s.phase === "scheduled" && step.s.pending?.promptId === step.s.selectedPromptId;
  if (step.s.promptsLoaded && step.s.selectedPromptId !== null && !selectedPrompt(step.s) && !waitsForIt) step.set({ selectedPromptId: null });

  const after = step.s;
  if (before.selectedPromptId !== after.selectedPromptId)
    step.log("SELECT", `Prompt changed: ${before.selectedPromptId ?? "none"} → ${after.selectedPromptId ?? "none"} (name='${selectedPrompt(after)?.name ?? QUICK_PROMPT}')`);
  const beforeModel = before.selectedModel?.name ?? null;
  const afterModel = after.selectedModel?.name ?? null;
  if (beforeModel !== afterModel) step.log("SELECT", `Model changed: ${beforeModel ?? "none"} → ${afterModel ?? "none"}`);
  const view = viewOf(after);
  const resultOrNot = view === "RESULT" ? "RESULT" : "INPUT";
  if (after.loggedView !== resultOrNot) {
    step.log("VIEW", `View changed: ${after.loggedView} → ${view}`);
    step.log(
      "VIEW",
      `State: hasExecuted=${String(after.hasExecuted)}, pendingRun=${isPending(after) ? "clipboard" : "null"}, isLoading=${String(isLoading(after))}, result=${String(after.run?.result != null)}, error=${String(runError(after) !== null)}, isWaiting=${String(view === "WAITING")}`,
    );
    step.set({ loggedView: resultOrNot });
  }
}

export function transition(state: FlowState, event: FlowEvent): Transition {
  const step = new Step(state);
  apply(step, event);
  settle(state, step);
  return { state: step.s, effects: step.effects, handled: step.handled };
}
