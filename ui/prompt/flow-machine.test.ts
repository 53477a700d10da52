// The prompt window's flow as a table: (state, event) -> (state, effects).
import { describe, expect, it } from "vitest";
import { PromptDefaults, type Prompt } from "../shared/db/prompts-repository.ts";
import { OPENAI_MODELS, OPENROUTER_AUTO_MODEL, type ModelOption } from "../shared/models/model-options.ts";
import {
  currentFinalText,
  displayText,
  initialFlowState,
  isCutShort,
  transition,
  viewOf,
  type Effect,
  type FlowEvent,
  type FlowState,
  type KeyInput,
  type Phase,
} from "./flow-machine.ts";
import type { PromptPayload } from "./frame/usePendingPrompt.ts";
import { EMPTY_RESPONSE_ERROR, FALLBACK_NOTICE } from "./llm/request.ts";

const prompt = (id: string, extra: Partial<Prompt> = {}): Prompt => ({ ...PromptDefaults, id, name: `Prompt ${id}`, prompt: `Do ${id}: {{input}}`, createdAt: 1, updatedAt: 1, ...extra });
const GPT = OPENAI_MODELS[0] as ModelOption;
const list = [prompt("fix", { order: 0 }), prompt("diff", { order: 1, showDiff: true }), prompt("quiet", { order: 2, minimalMode: true })];
const stats = { tokens: { total: 3, input: 1, output: 2 }, duration: 12 };

// --- driving the machine ---------------------------------------------------------

function drive(start: FlowState, ...events: FlowEvent[]): FlowState {
  return events.reduce((state, event) => transition(state, event).state, start);
}

const payload = (prompt_id: string, source: string, content: string, extra: Partial<PromptPayload> = {}): FlowEvent => ({
  type: "payload",
  payload: { prompt_id, source, content, content_source: "selection", minimal_mode: false, ...extra },
});
const refetched = (seq: number, prompts: readonly Prompt[] = list): FlowEvent => ({ type: "promptsRefetched", seq, prompts });
const models = (defaultModel: ModelOption | null, loaded = defaultModel !== null): FlowEvent => ({ type: "models", defaultModel, models: OPENAI_MODELS, loaded });
const key = (name: string, input: Partial<KeyInput> = {}): FlowEvent => ({ type: "key", input: { key: name, code: "", mod: false, shift: false, alt: false, inTextField: false, ...input } });
const record = { promptId: "fix", promptName: "Prompt fix", promptText: "Do fix: {{input}}", provider: "openai", model: "gpt-5-nano" };
const report = (runId: number, r: Extract<FlowEvent, { type: "request" }>["report"], input = "text"): FlowEvent => ({ type: "request", runId, input, record, report: r });
const token = (runId: number, delta: string) => report(runId, { type: "token", delta });
// The state after a payload taken at 1,000 ms on the page's clock.
const afterPayloadAt = (state: FlowState, event: FlowEvent) => drive(state, { ...event, at: 1000 } as FlowEvent);
const success = (runId: number, text: string) => report(runId, { type: "success", text, stats });
const failure = (runId: number, message: string) => report(runId, { type: "failure", message });

// A page whose settings, prompt list and models are known.
const settingsRead: FlowEvent = { type: "streaming", enabled: true, loaded: true };
const ready = drive(initialFlowState(), settingsRead, { type: "prompts", prompts: list, loaded: true }, models(GPT));
const unreadSettings = drive(initialFlowState(), { type: "prompts", prompts: list, loaded: true }, models(GPT));
const scheduled = drive(ready, payload("fix", "clipboard", "text"));
const running = drive(scheduled, refetched(1));
const streaming = drive(running, report(1, { type: "streamStarted" }), token(1, "Half "), token(1, "an answer"));
const result = drive(streaming, success(1, "Half an answer"));
const errored = drive(running, failure(1, "API error (500): overloaded"));
const cutShort = drive(streaming, failure(1, "API error (500): overloaded"));
const input = drive(ready, payload("", "manual", "captured"));
const typed = drive(input, { type: "manualInput", text: "shorter" });
const editing = drive(result, { type: "enterEdit" });
const closing = drive(result, key("Enter"));
const notPasted = drive(result, key("Enter", { shift: true }), { type: "notPasted", epoch: result.epoch });
const chainScheduled = drive(result, payload("diff", "clipboard", "ignored"));
const minimalRunning = drive(ready, payload("quiet", "clipboard", "quiet words", { minimal_mode: true }), refetched(1));
const pasting = drive(minimalRunning, success(1, "Quiet answer"));
// An OpenRouter-only user before the catalogue has answered.
const noModel = drive(initialFlowState(), settingsRead, { type: "prompts", prompts: list, loaded: true });
const noModelInput = drive(noModel, payload("", "manual", ""), { type: "manualInput", text: "hello" });

// --- the table ---------------------------------------------------------------------

interface Expected {
  phase: Phase;
  // The effects other than log lines, by kind, in order.
  effects: Effect["kind"][];
  logs?: string[];
  handled?: boolean;
  check?: (state: FlowState, effects: Effect[]) => void;
}

const logsOf = (effects: Effect[]) => effects.flatMap((effect) => (effect.kind === "log" ? [`${effect.category} ${effect.message}`] : []));
const only = <K extends Effect["kind"]>(effects: Effect[], kind: K) => effects.filter((effect): effect is Extract<Effect, { kind: K }> => effect.kind === kind);
const started = (effects: Effect[]) => only(effects, "startRun")[0];

type Row = [string, FlowState, FlowEvent, Expected];

const rows: Row[] = [
  // Payloads
  ["hidden + prompt payload: waits for the fresh list", ready, payload("fix", "clipboard", "text"), {
    phase: "scheduled",
    effects: ["loadModels", "refetchPrompts", "resetWindowHeight", "cancelRun"],
    logs: ["PAYLOAD === Received payload ===", "PAYLOAD prompt_id='fix', source='clipboard', content_length=4", "PAYLOAD Set selectedPromptId='fix'", "PAYLOAD Set pendingRunRef='clipboard', pendingContentRef length=4"],
    check: (s) => expect(viewOf(s)).toBe("WAITING"),
  }],
  ["hidden + manual payload: the input view with the captured text", ready, payload("", "manual", "captured"), {
    phase: "input",
    effects: ["loadModels", "refetchPrompts", "resetWindowHeight", "cancelRun"],
    logs: ["PAYLOAD No prompt_id in payload, set selectedPromptId=null", "PAYLOAD Set clipboardContext length=8", "PAYLOAD Expected view: INPUT (showResultView should be false)"],
    check: (s) => expect([s.clipboardContext, s.contextSource, viewOf(s)]).toEqual(["captured", "selection", "INPUT"]),
  }],
  ["hidden + minimal payload: the height stays", ready, payload("quiet", "clipboard", "x", { minimal_mode: true }), {
    phase: "scheduled",
    effects: ["loadModels", "refetchPrompts", "cancelRun"],
    check: (s) => expect(s.minimal).toBe(true),
  }],
  ["scheduled + fresh list that has the prompt: runs its stored template", scheduled, refetched(1, [prompt("fix", { prompt: "Edited: {{input}}", model: "gpt-5" })]), {
    phase: "running",
    effects: ["startRun"],
    logs: ["ACTION === runPrompt called ===", "ACTION mode='clipboard', input_length=4, provider='openai', model='gpt-5'"],
    check: (_s, fx) => {
      expect(started(fx)).toMatchObject({ input: "text", values: { promptTemplate: "Edited: {{input}}", model: "gpt-5" }, record: { promptId: "fix", promptText: "Edited: {{input}}" } });
    },
  }],
  ["scheduled before the settings are read: waits for them", drive(unreadSettings, payload("fix", "clipboard", "text")), refetched(1), { phase: "scheduled", effects: [] }],
  ["scheduled + the settings read: runs as they say, not streaming", drive(unreadSettings, payload("fix", "clipboard", "text"), refetched(1)), { type: "streaming", enabled: false, loaded: true }, {
    phase: "running",
    effects: ["startRun"],
    check: (_s, fx) => expect(started(fx)).toMatchObject({ streaming: false }),
  }],
  ["scheduled + a prompt list from before (not the read it waits for): still waits", scheduled, { type: "prompts", prompts: list, loaded: true }, { phase: "scheduled", effects: [] }],
  ["scheduled + fresh list without the prompt: Quick Prompt after the log line", drive(ready, payload("new", "clipboard", "text")), refetched(1), {
    phase: "running",
    effects: ["startRun"],
    logs: ["PAYLOAD Prompt 'new' not found. Falling back to Quick Prompt execution.", "SELECT Prompt changed: new → none (name='Quick Prompt')"],
    check: (s, fx) => {
      expect(s.selectedPromptId).toBeNull();
      expect(started(fx)).toMatchObject({ values: { promptTemplate: "", model: GPT.name }, record: { promptId: null, promptName: "Quick Prompt", promptText: "" } });
    },
  }],
  ["scheduled + an older read answering: still waits for its own", drive(ready, payload("new", "clipboard", "a"), payload("new", "clipboard", "b")), refetched(1, [prompt("new")]), {
    phase: "scheduled",
    effects: [],
  }],
  ["running + the shortcut again: cancels it and waits for its own run", running, payload("fix", "clipboard", "again"), {
    phase: "scheduled",
    effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"],
    check: (s, fx) => {
      expect(only(fx, "cancelRun")).toEqual([{ kind: "cancelRun", runId: 1 }]);
      expect([s.run, s.pending?.content]).toEqual([null, "again"]);
    },
  }],
  ["result + prompt payload: chains on the final text, the captured text unused", result, payload("diff", "clipboard", "ignored"), {
    phase: "scheduled",
    effects: ["refetchPrompts"],
    logs: ["PAYLOAD Prompt shortcut follow-up: prompt_id='diff', effective_text_length=14"],
    check: (s) => expect([s.pending?.content, s.selectedPromptId, s.hasExecuted, displayText(s)]).toEqual(["Half an answer", "diff", true, "Half an answer"]),
  }],
  ["chain scheduled + a second payload a moment later: no second chain, it starts afresh", chainScheduled, payload("diff", "clipboard", "second"), {
    phase: "scheduled",
    effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"],
    check: (s) => expect([s.pending?.content, s.run, s.hasExecuted]).toEqual(["second", null, false]),
  }],
  ["chain scheduled + its fresh list: one run on the chained text", chainScheduled, refetched(2), {
    phase: "running",
    effects: ["startRun"],
    check: (s, fx) => {
      expect(started(fx)).toMatchObject({ input: "Half an answer", values: { promptTemplate: "Do diff: {{input}}" } });
      expect(s.pending).toBeNull();
    },
  }],
  ["result + the global shortcut: back to the input view, no chain", result, payload("", "manual", "new words"), {
    phase: "input",
    effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"],
    check: (s) => expect([s.clipboardContext, s.run, viewOf(s)]).toEqual(["new words", null, "INPUT"]),
  }],
  ["result + a minimal payload that chains: the indicator is hidden, the run is shown", result, payload("quiet", "clipboard", "x", { minimal_mode: true }), {
    phase: "scheduled",
    effects: ["refetchPrompts", "hideIndicator"],
    check: (s) => expect(s.minimal).toBe(false),
  }],
  ["error shown + prompt payload: no chain", errored, payload("fix", "clipboard", "fresh"), {
    phase: "scheduled",
    effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"],
    check: (s) => expect(s.pending?.content).toBe("fresh"),
  }],
  ["minimal run + a normal payload: the stale indicator is hidden", minimalRunning, payload("fix", "clipboard", "text"), {
    phase: "scheduled",
    effects: ["refetchPrompts", "resetWindowHeight", "hideIndicator", "cancelRun"],
    check: (s) => expect(s.minimal).toBe(false),
  }],
  ["minimal run + another minimal payload: the core shows the indicator anew", minimalRunning, payload("quiet", "clipboard", "y", { minimal_mode: true }), {
    phase: "scheduled",
    effects: ["refetchPrompts", "cancelRun"],
  }],
  ["closing + a prompt payload: starts afresh, the close's end is dropped", closing, payload("fix", "clipboard", "next"), {
    phase: "scheduled",
    effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"],
    check: (s) => expect(s.epoch).toBe(closing.epoch + 1),
  }],

  // The default model
  ["input without a model + Ctrl+Enter: waits for the default model", noModelInput, key("Enter", { mod: true }), {
    phase: "scheduled",
    effects: [],
    handled: true,
    check: (s) => expect([viewOf(s), s.runMode]).toEqual(["WAITING", "manual"]),
  }],
  ["waiting for the model + the default model known: runs on it", drive(noModelInput, key("Enter", { mod: true })), models(OPENROUTER_AUTO_MODEL), {
    phase: "running",
    effects: ["startRun"],
    logs: ["SELECT Model changed: none → openrouter/auto"],
    check: (_s, fx) => expect(started(fx)).toMatchObject({ input: "hello", values: { provider: "openrouter", model: "openrouter/auto" }, record: { promptName: "Quick Prompt", provider: "openrouter" } }),
  }],
  ["a prompt run without a model yet: runs at once on the prompt's own model", drive(noModel, payload("fix", "clipboard", "x")), refetched(1), {
    phase: "running",
    effects: ["startRun"],
  }],

  // Request reports
  ["running + stream started and a token: the text shows", drive(running, report(1, { type: "streamStarted" })), token(1, "Hi"), {
    phase: "running",
    effects: [],
    check: (s) => expect([displayText(s), viewOf(s)]).toEqual(["Hi", "RESULT"]),
  }],
  ["running + fallback: the notice, the text emptied", streaming, report(1, { type: "fallback", notice: FALLBACK_NOTICE }), {
    phase: "running",
    effects: [],
    check: (s) => expect([s.run?.fallbackNotice, displayText(s), s.run?.isStreaming]).toEqual([FALLBACK_NOTICE, "", false]),
  }],
  ["running + complete: the result, the sound, one record", streaming, success(1, "Half an answer"), {
    phase: "result",
    effects: ["playSound", "record"],
    check: (_s, fx) => expect(only(fx, "record")[0]?.run).toMatchObject({ promptId: "fix", promptName: "Prompt fix", inputText: "text", resultText: "Half an answer", tokens: stats.tokens, durationMs: 12, ttftMs: null }),
  }],
  ["running + error: the error shown, nothing recorded", running, failure(1, "API error (401): no"), {
    phase: "result",
    effects: [],
    check: (s) => expect([s.run?.error, viewOf(s), isCutShort(s)]).toEqual(["API error (401): no", "RESULT", false]),
  }],
  ["streaming + error after text: the error with the cut text", streaming, failure(1, "API error (500): overloaded"), {
    phase: "result",
    effects: [],
    check: (s) => expect([displayText(s), s.run?.error, isCutShort(s)]).toEqual(["Half an answer", "API error (500): overloaded", true]),
  }],
  ["running + the empty-answer error: shown, nothing recorded", running, failure(1, EMPTY_RESPONSE_ERROR), {
    phase: "result",
    effects: [],
    check: (s) => expect([viewOf(s), s.run?.error]).toEqual(["RESULT", EMPTY_RESPONSE_ERROR]),
  }],
  ["a cancelled run that still completes: recorded, nothing else changes", drive(running, key("Escape")), success(1, "late answer"), {
    phase: "closing",
    effects: ["playSound", "record"],
    check: (s, fx) => {
      expect(s.run).toBeNull();
      expect(only(fx, "record")[0]?.run).toMatchObject({ promptId: "fix", resultText: "late answer" });
    },
  }],
  ["a replaced run that still completes: recorded, the newer run untouched", drive(running, payload("diff", "clipboard", "new"), refetched(2), token(2, "new ")), success(1, "old answer"), {
    phase: "running",
    effects: ["playSound", "record"],
    check: (s) => expect([s.run?.id, displayText(s)]).toEqual([2, "new "]),
  }],
  ["a replaced run's late token or error: ignored", drive(running, payload("diff", "clipboard", "new"), refetched(2)), token(1, "stale"), {
    phase: "running",
    effects: [],
    check: (s) => expect(displayText(s)).toBe(""),
  }],
  ["minimal run + complete: pasted, then hidden", minimalRunning, success(1, "Quiet answer"), {
    phase: "pasting",
    effects: ["playSound", "record", "minimalPaste"],
  }],
  ["minimal run + error: the indicator's error, then hidden", minimalRunning, failure(1, "API error (500): x"), {
    phase: "hidden",
    effects: ["showIndicatorError", "cancelRun", "hideWindow"],
  }],
  ["pasting + the paste's end: hidden", pasting, { type: "pasteDone", epoch: pasting.epoch }, { phase: "hidden", effects: ["cancelRun", "hideWindow"] }],
  ["pasting + a paste's end from before a newer payload: nothing", drive(pasting, payload("quiet", "clipboard", "z", { minimal_mode: true })), { type: "pasteDone", epoch: pasting.epoch }, { phase: "scheduled", effects: [] }],

  // Keys in the input view
  ["input + Escape: focus back, reset and hide", typed, key("Escape"), { phase: "hidden", effects: ["restoreFocus", "cancelRun", "hideWindow"], handled: true }],
  ["input + Escape in its text area: reset and hide only", typed, { type: "inputEscape" }, { phase: "hidden", effects: ["cancelRun", "hideWindow"] }],
  ["a manual run waiting + Escape in the text area that sent it: the window's Escape", drive(typed, { type: "send" }), { type: "inputEscape" }, {
    phase: "closing",
    effects: ["cancelRun", "restoreFocus"],
  }],
  ["an error just shown + Escape still in the text area of the run before it", drive(typed, { type: "send" }, failure(1, "Request failed: no route")), { type: "inputEscape" }, {
    phase: "closing",
    effects: ["restoreFocus"],
  }],
  ["input + Ctrl+Enter: instruction, blank line, context", typed, key("Enter", { mod: true }), {
    phase: "running",
    effects: ["startRun"],
    handled: true,
    check: (s, fx) => expect([started(fx)?.input, viewOf(s)]).toEqual(["shorter\n\ncaptured", "WAITING"]),
  }],
  // A selection that came after the payload (a slow copy)
  ["input untouched + late selection: becomes the context", drive(ready, payload("", "manual", "")), { type: "lateSelection", content: "late words", contentSource: "selection" }, {
    phase: "input",
    effects: [],
    check: (s) => expect([s.clipboardContext, s.contextSource, viewOf(s)]).toEqual(["late words", "selection", "INPUT"]),
  }],
  ["input typed in + late selection: dropped", drive(ready, payload("", "manual", ""), { type: "manualInput", text: "mine" }), { type: "lateSelection", content: "late words", contentSource: "selection" }, {
    phase: "input",
    effects: [],
    logs: ["PAYLOAD Late selection dropped, length=10"],
    check: (s) => expect([s.clipboardContext, s.manualInput]).toEqual(["", "mine"]),
  }],
  ["running + late selection: dropped, the run goes on", running, { type: "lateSelection", content: "late words", contentSource: "selection" }, { phase: "running", effects: [], check: (s) => expect(s.clipboardContext).toBe("") }],
  ["hidden + late selection: dropped", ready, { type: "lateSelection", content: "late words", contentSource: "selection" }, { phase: "hidden", effects: [] }],
  ["input with blanks only + Ctrl+Enter: nothing", drive(ready, payload("", "manual", "")), key("Enter", { mod: true }), { phase: "input", effects: [], handled: true }],
  ["input + Shift+Tab: the next prompt", typed, key("Tab", { shift: true }), { phase: "input", effects: [], handled: true, check: (s) => expect(s.selectedPromptId).toBe("fix") }],
  ["input + Ctrl+2: the second prompt", typed, key("2", { code: "Digit2", mod: true }), { phase: "input", effects: [], handled: true, check: (s) => expect(s.selectedPromptId).toBe("diff") }],
  ["input + Ctrl+Shift+7: not a digit (the model search's key)", typed, key("/", { code: "Digit7", mod: true, shift: true }), { phase: "input", effects: [], handled: false }],

  // Keys in the result view
  ["result + Enter: copy back", result, key("Enter"), {
    phase: "closing",
    effects: ["copyBack"],
    handled: true,
    logs: ["ACTION === handleCopyAndClose called ===", "ACTION Copying raw result, length=14"],
    check: (_s, fx) => expect(only(fx, "copyBack")[0]).toMatchObject({ text: "Half an answer", paste: false }),
  }],
  ["result + Shift+Enter: paste back", result, key("Enter", { shift: true }), { phase: "closing", effects: ["copyBack"], handled: true, check: (_s, fx) => expect(only(fx, "copyBack")[0]?.paste).toBe(true) }],
  ["closing + Enter again: nothing (copied once)", closing, key("Enter"), { phase: "closing", effects: [], handled: false }],
  ["streaming + Enter: copies the partial text", streaming, key("Enter"), { phase: "closing", effects: ["copyBack"], handled: true }],
  // Keys older than the payload shown now (the page was busy when they were pressed)
  ["a chain waiting + Shift+Enter pressed before its payload: nothing pasted, nothing typed", afterPayloadAt(result, payload("diff", "clipboard", "ignored")), key("Enter", { shift: true, at: 999 }), {
    phase: "scheduled",
    effects: [],
    handled: true,
  }],
  ["a chain waiting + Escape pressed after its payload: the window's Escape", afterPayloadAt(result, payload("diff", "clipboard", "ignored")), key("Escape", { at: 1001 }), {
    phase: "closing",
    effects: ["restoreFocus"],
    handled: true,
  }],
  ["input + Escape in the text area pressed before its payload: nothing", afterPayloadAt(ready, payload("", "manual", "captured")), { type: "inputEscape", at: 999 }, { phase: "input", effects: [] }],
  ["input + Ctrl+Enter pressed after its payload: sends", drive(afterPayloadAt(ready, payload("", "manual", "captured")), { type: "manualInput", text: "x" }), key("Enter", { mod: true, at: 1001 }), {
    phase: "running",
    effects: ["startRun"],
    handled: true,
  }],
  // As the buttons: the text shown, still marked incomplete until it closes.
  ["cut answer + Enter: copies what came", cutShort, key("Enter"), {
    phase: "closing",
    effects: ["copyBack"],
    handled: true,
    check: (s, fx) => expect([only(fx, "copyBack")[0]?.text, only(fx, "copyBack")[0]?.paste, isCutShort(s)]).toEqual(["Half an answer", false, true]),
  }],
  ["cut answer + Shift+Enter: pastes what came", cutShort, key("Enter", { shift: true }), { phase: "closing", effects: ["copyBack"], handled: true, check: (_s, fx) => expect(only(fx, "copyBack")[0]?.paste).toBe(true) }],
  ["cut answer + E: no edit", cutShort, key("e"), { phase: "result", effects: [], handled: false }],
  ["cut answer + the copy button: copies what came", cutShort, { type: "copy", paste: false }, { phase: "closing", effects: ["copyBack"] }],
  ["result + Enter with the focus in a text field: left to the field", result, key("Enter", { inTextField: true }), { phase: "result", effects: [], handled: false }],
  ["result + Escape: focus back (awaited), then hidden", result, key("Escape"), {
    phase: "closing",
    effects: ["restoreFocus"],
    handled: true,
    check: (s, fx) => expect(only(fx, "restoreFocus")[0]?.then).toEqual({ type: "closed", epoch: s.epoch }),
  }],
  ["streaming + Escape: cancels, focus back, then hidden", streaming, key("Escape"), { phase: "closing", effects: ["cancelRun", "restoreFocus"], handled: true }],
  ["closing + its end: reset and hidden", closing, { type: "closed", epoch: closing.epoch, log: "Window hidden" }, {
    phase: "hidden",
    effects: ["cancelRun", "hideWindow"],
    check: (s, fx) => {
      expect(only(fx, "hideWindow")[0]?.log).toBe("Window hidden");
      expect([s.selectedPromptId, s.run, s.selectedModel]).toEqual([null, null, closing.selectedModel]);
    },
  }],
  ["closing + the clipboard refused: back to the result", closing, { type: "closeFailed", epoch: closing.epoch }, { phase: "result", effects: [] }],
  ["closing + not pasted: the notice, still shown", closing, { type: "notPasted", epoch: closing.epoch }, { phase: "closing", effects: [], check: (s) => expect(s.notPasted).toBe(true) }],
  ["closing + not pasted of an earlier close: nothing", closing, { type: "notPasted", epoch: closing.epoch - 1 }, { phase: "closing", effects: [], check: (s) => expect(s.notPasted).toBe(false) }],
  ["not-pasted notice + Escape: hidden at once", notPasted, key("Escape"), { phase: "hidden", effects: ["cancelRun", "hideWindow"], handled: true }],
  ["not-pasted notice + Enter: hidden at once", notPasted, key("Enter"), { phase: "hidden", effects: ["cancelRun", "hideWindow"], handled: true }],
  ["not-pasted notice + the shortcut again: a new open without the notice", notPasted, payload("", "manual", "next"), { phase: "input", effects: ["refetchPrompts", "resetWindowHeight", "cancelRun"], check: (s) => expect(s.notPasted).toBe(false) }],
  ["result + R: regenerates the last input", result, key("r"), {
    phase: "running",
    effects: ["startRun"],
    handled: true,
    logs: ["ACTION === handleRegenerate called ===", "ACTION Regenerating with mode='clipboard', input_length=4"],
    check: (_s, fx) => expect(started(fx)?.input).toBe("text"),
  }],
  ["streaming + the regenerate button: blocked", streaming, { type: "regenerate" }, { phase: "running", effects: [], logs: ["ACTION Regenerate blocked - already loading"] }],
  ["error shown + the regenerate button: runs again", errored, { type: "regenerate" }, { phase: "running", effects: ["startRun"] }],
  ["error shown + R: nothing (no text)", errored, key("r"), { phase: "result", effects: [], handled: false }],
  ["result + E: edit with the final text", result, key("e"), { phase: "editing", effects: ["focus"], handled: true, check: (s) => expect(s.editDraft).toBe("Half an answer") }],
  ["streaming + E: no edit while it runs", streaming, key("e"), { phase: "running", effects: [], handled: false }],
  ["result + F: the follow-up gets the focus", result, key("f"), { phase: "result", effects: ["focus"], handled: true }],
  ["result + Ctrl+0: no prompt", result, key("0", { code: "Digit0", mod: true }), { phase: "result", effects: [], handled: true, check: (s) => expect(s.selectedPromptId).toBeNull() }],
  ["result + follow-up: runs on the final text, compared with it", result, { type: "followUp", text: "shorter" }, {
    phase: "running",
    effects: ["startRun"],
    check: (s, fx) => expect([started(fx)?.input, s.diffBaseText, s.runMode]).toEqual(["shorter\n\nHalf an answer", "Half an answer", "manual"]),
  }],
  ["result + close button: hidden without the focus", result, { type: "close" }, { phase: "hidden", effects: ["cancelRun", "hideWindow"] }],
  ["waiting + its close button: cancel, focus back, hidden", running, { type: "waitingClose" }, { phase: "hidden", effects: ["cancelRun", "restoreFocus", "cancelRun", "hideWindow"] }],
  ["any + close requested: hidden instead", result, { type: "closeRequested" }, { phase: "hidden", effects: ["cancelRun", "hideWindow"], logs: ["WINDOW Close requested, hiding instead"] }],
  ["minimal + cancel from the indicator: cancelled and hidden", minimalRunning, { type: "cancelMinimal" }, { phase: "hidden", effects: ["cancelRun", "cancelRun", "hideWindow"], logs: ["MINIMAL Cancel requested from indicator"] }],

  // Editing
  ["editing + Ctrl+Enter: saved", drive(editing, { type: "editDraft", text: "Mine" }), key("Enter", { mod: true }), { phase: "result", effects: [], handled: true, check: (s) => expect([s.editedResult, currentFinalText(s)]).toEqual(["Mine", "Mine"]) }],
  ["editing unchanged + Escape: ends without asking", editing, key("Escape"), { phase: "result", effects: [], handled: true, check: (s) => expect(s.showDiscardDialog).toBe(false) }],
  ["editing changed + Escape: asks, keeps editing", drive(editing, { type: "editDraft", text: "Mine" }), key("Escape"), { phase: "editing", effects: [], handled: true, check: (s) => expect(s.showDiscardDialog).toBe(true) }],
  ["editing + R: ignored", editing, key("r"), { phase: "editing", effects: [], handled: false }],
  ["asking + discard: the edit ends, a saved edit stays", drive(editing, { type: "editDraft", text: "x" }, key("Escape")), { type: "discardEdit" }, { phase: "result", effects: [], check: (s) => expect(s.editDraft).toBe("") }],
  ["asking + keep editing: the bar closes, the area gets the focus", drive(editing, { type: "editDraft", text: "x" }, key("Escape")), { type: "keepEditing" }, { phase: "editing", effects: ["focus"], check: (s) => expect(s.showDiscardDialog).toBe(false) }],
  ["edited result + a prompt payload: chains on the edited text", drive(editing, { type: "editDraft", text: "Mine" }, { type: "saveEdit" }), payload("fix", "clipboard", "x"), {
    phase: "scheduled",
    effects: ["refetchPrompts"],
    check: (s) => expect([s.pending?.content, s.editedResult]).toEqual(["Mine", null]),
  }],

  // Diff settings
  ["diff switch with a prompt: written to the prompt", result, { type: "toggleShowDiff" }, {
    phase: "result",
    effects: ["updatePrompt"],
    check: (_s, fx) => expect(only(fx, "updatePrompt")[0]).toMatchObject({ id: "fix", updates: { showDiff: true } }),
  }],
  ["diff switch without a prompt: the window's own", typed, { type: "toggleShowDiff" }, { phase: "input", effects: [], check: (s) => expect(s.localDiff.showDiff).toBe(true) }],
];

describe("the prompt window's flow", () => {
  it.each(rows)("%s", (_name, state, event, expected) => {
    const { state: next, effects, handled } = transition(state, event);
    expect(next.phase).toBe(expected.phase);
    expect(effects.filter((effect) => effect.kind !== "log").map((effect) => effect.kind)).toEqual(expected.effects);
    const logs = logsOf(effects);
    for (const line of expected.logs ?? []) expect(logs).toContain(line);
    if (expected.handled !== undefined) expect(handled).toBe(expected.handled);
    expected.check?.(next, effects);
  });

  it("two chaining payloads in a row send one request, never an empty input", () => {
    let state = result;
    const sent: string[] = [];
    for (const event of [payload("fix", "clipboard", "a"), payload("fix", "clipboard", "b"), refetched(2), refetched(3)]) {
      const step = transition(state, event);
      state = step.state;
      for (const effect of only(step.effects, "startRun")) sent.push(effect.input);
    }
    expect(sent).toEqual(["b"]);
  });
});
