// Carries out the flow's effects and feeds what comes back (request reports,
// the fresh prompt list, the end of a copy or close) into the flow as events.
import type { RunInput } from "../shared/db/prompt-runs-repository.ts";
import type { Prompt } from "../shared/db/prompts-repository.ts";
import { writeAnswerToClipboard } from "../shared/clipboard.ts";
import { invoke } from "../shared/ipc.ts";
import { frontendLogQueued } from "../shared/logger/debug-logger.ts";
import { initialFlowState, requestOptions, transition, type Effect, type FlowEvent, type FlowState, type FocusTarget } from "./flow-machine.ts";
import { playCompletionSound } from "./frame/completion-sound.ts";
import { resetWindowHeight } from "./frame/auto-resize.ts";
import { logIdleCancel, startRequest, type RequestHandle, type RequestReport } from "./llm/request.ts";

export const MINIMAL_PASTE_DELAY_MS = 50;
// How long the window tells that the answer was copied but not pasted.
export const NOT_PASTED_NOTICE_MS = 3000;

// What the flow asks of the page around it.
export interface FlowServices {
  refetchPrompts: () => Promise<readonly Prompt[]>;
  loadModels: () => void;
  recordRun: (run: RunInput) => void;
  updatePrompt: (id: string, updates: Partial<Prompt>) => void;
  focus: (target: FocusTarget) => void;
}

export interface FlowStore {
  getState: () => FlowState;
  subscribe: (listener: () => void) => () => void;
  // Whether the window answered the event (for keys: prevent their default).
  dispatch: (event: FlowEvent) => boolean;
}

const log = frontendLogQueued;
const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createFlowStore(services: () => FlowServices): FlowStore {
  let state = initialFlowState();
  const listeners = new Set<() => void>();
  const runs = new Map<number, RequestHandle>();
  // Events sent while effects run are handled right after, in order.
  const queue: FlowEvent[] = [];
  let busy = false;

  const dispatch = (event: FlowEvent): boolean => {
    if (busy) {
      queue.push(event);
      return false;
    }
    busy = true;
    let handled = false;
    try {
      let next: FlowEvent | undefined = event;
      let first = true;
      while (next) {
        const before = state;
        const step = transition(state, next);
        state = step.state;
        if (first) handled = step.handled;
        first = false;
        for (const effect of step.effects) run(effect);
        if (state !== before) for (const listener of listeners) listener();
        next = queue.shift();
      }
    } finally {
      busy = false;
    }
    return handled;
  };

  const copyBack = async (text: string, paste: boolean, epoch: number) => {
    try {
      await writeAnswerToClipboard(text);
    } catch (failure) {
      console.error("Failed to write the clipboard:", failure);
      dispatch({ type: "closeFailed", epoch });
      return;
    }
    log("ACTION", paste ? "Text written to clipboard" : "Text copied to clipboard");
    try {
      await invoke("restore_previous_focus");
      log("ACTION", "Focus restored to previous window");
    } catch (failure) {
      console.error("Failed to restore previous focus:", failure);
      log("ACTION", `Failed to restore focus: ${messageOf(failure)}`);
    }
    // Asked even after a failed restore: the core itself refuses the keystroke
    // when the remembered window is gone, and the text stays on the clipboard.
    if (paste)
      try {
        await invoke("simulate_paste_command");
        log("ACTION", "Paste command simulated");
      } catch (failure) {
        log("ACTION", `Failed to simulate paste: ${messageOf(failure)}`);
        console.error("Failed to simulate paste:", failure);
        // The window says so before it hides; Escape or Enter hides it sooner.
        dispatch({ type: "notPasted", epoch });
        await delay(NOT_PASTED_NOTICE_MS);
        dispatch({ type: "closed", epoch, log: "Window hidden" });
        return;
      }
    dispatch({ type: "closed", epoch, log: paste ? "Window hidden after paste" : "Window hidden" });
  };

  const minimalPaste = async (text: string, epoch: number) => {
    let copied = false;
    try {
      await writeAnswerToClipboard(text);
      copied = true;
      await invoke("hide_minimal_indicator");
      await invoke("restore_previous_focus");
      await delay(MINIMAL_PASTE_DELAY_MS);
      await invoke("simulate_paste_command");
    } catch (failure) {
      console.error("Minimal mode auto-paste failed:", failure);
      // The answer is on the clipboard: the indicator says it was not pasted.
      if (copied) invoke("show_minimal_indicator_notice").catch((shown: unknown) => console.error("Failed to show the minimal indicator notice:", shown));
    }
    dispatch({ type: "pasteDone", epoch });
  };

  function run(effect: Effect) {
    switch (effect.kind) {
      case "log":
        return log(effect.category, effect.message);
      case "refetchPrompts": {
        const { seq } = effect;
        services()
          .refetchPrompts()
          .then(
            (prompts) => dispatch({ type: "promptsRefetched", seq, prompts }),
            (failure: unknown) => {
              console.error("Failed to read the prompts:", failure);
              dispatch({ type: "promptsRefetched", seq, prompts: state.prompts });
            },
          );
        return;
      }
      case "loadModels":
        return services().loadModels();
      case "resetWindowHeight":
        return resetWindowHeight();
      case "hideIndicator":
        invoke("hide_minimal_indicator").catch(() => undefined);
        return;
      case "showIndicatorError":
        invoke("show_minimal_indicator_error").catch((failure: unknown) => console.error("Failed to show minimal indicator error:", failure));
        return;
      case "startRun": {
        const { runId, input, record, values } = effect;
        const send = (report: RequestReport) => dispatch({ type: "request", runId, input, record, report });
        // Pieces are handed on once per display frame: a fast stream sends
        // hundreds a second, and each hand-over draws the window. Any other
        // report hands on the pieces before it first, so the order holds.
        let pieces = "";
        let flushing = false;
        const flush = () => {
          flushing = false;
          if (pieces === "") return;
          const delta = pieces;
          pieces = "";
          send({ type: "token", delta });
        };
        const handle = startRequest({
          text: input,
          values,
          streaming: effect.streaming,
          summaryNames: () => {
            const options = requestOptions(state) ?? values;
            return { provider: options.provider, model: options.model };
          },
          report: (report) => {
            if (report.type === "token") {
              pieces += report.delta;
              if (!flushing) {
                flushing = true;
                requestAnimationFrame(flush);
              }
              return;
            }
            flush();
            if (report.type === "success" || report.type === "failure") runs.delete(runId);
            send(report);
          },
        });
        runs.set(runId, handle);
        return;
      }
      case "cancelRun": {
        const handle = effect.runId === null ? undefined : runs.get(effect.runId);
        if (handle) handle.cancel(!effect.quiet);
        else if (!effect.quiet) logIdleCancel();
        return;
      }
      case "record":
        return services().recordRun(effect.run);
      case "playSound":
        void playCompletionSound();
        return;
      case "hideWindow": {
        const after = effect.log;
        invoke("plugin:window|hide").then(
          () => after && log("ACTION", after),
          (failure: unknown) => console.error("Failed to hide the prompt window:", failure),
        );
        return;
      }
      case "restoreFocus": {
        const then = effect.then;
        invoke("restore_previous_focus")
          .catch((failure: unknown) => console.error("Failed to restore previous focus:", failure))
          .then(() => then && dispatch(then));
        return;
      }
      case "copyBack":
        void copyBack(effect.text, effect.paste, effect.epoch);
        return;
      case "minimalPaste":
        void minimalPaste(effect.text, effect.epoch);
        return;
      case "focus":
        return services().focus(effect.target);
      case "updatePrompt":
        return services().updatePrompt(effect.id, effect.updates);
    }
  }

  return {
    getState: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispatch,
  };
}
