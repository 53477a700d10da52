// The prompt window's request routine: one model run, streamed through a
// per-request channel or sent as one request, with a trace of every run in the
// page logger. It keeps no state for the window: it reports what happens, and
// the window's flow decides what each report changes.
//
// A cancel is sent at once when the core has answered the request id, else as
// soon as the id arrives. A cancelled run still reports how it ended (a run
// that completes anyway is recorded); it never falls back to a second request.
import { Channel, invoke } from "../../shared/ipc.ts";
import { frontendLogQueued, logLlmRequestSummary, logNetworkStatus } from "../../shared/logger/debug-logger.ts";
import { getApiKey, type ApiKeyProvider } from "../../shared/settings/api-keys.ts";
import { FALLBACK_NOTICE, shouldFallBack } from "./fallback.ts";

export { FALLBACK_NOTICE };

export interface TokenStats {
  total: number;
  input: number;
  output: number;
}

export interface GenerationStats {
  tokens: TokenStats;
  duration: number;
  ttftMs?: number | null;
}

export interface GenerationResult {
  text: string;
  stats: GenerationStats;
}

export type StreamMessage =
  | { event: "Token"; data: { delta: string } }
  | { event: "Complete"; data: { text: string; stats: GenerationStats } }
  | { event: "Error"; data: { error: string } };

// One run's own settings; each member given here wins over the window's.
export interface RequestOverrides {
  provider?: string | null;
  model?: string | null;
  promptTemplate?: string | null;
  routingSort?: string | null;
  pinnedProvider?: string | null;
  temperature?: number | null;
  topP?: number | null;
  maxTokens?: number | null;
}

// The window's settings for a run.
export interface RequestOptions {
  provider: string;
  model: string;
  promptTemplate: string;
  routingSort?: string | null;
  pinnedProvider?: string | null;
  temperature?: number | null;
  topP?: number | null;
  maxTokens?: number | null;
}

// What a run is sent with.
export interface RequestValues {
  provider: string;
  model: string;
  promptTemplate: string;
  routingSort: string;
  pinnedProvider: string | null;
  temperature: number | null;
  topP: number | null;
  maxTokens: number | null;
}

export type RequestReport =
  | { type: "streamStarted" }
  | { type: "token"; delta: string }
  | { type: "fallback"; notice: string }
  | { type: "success"; text: string; stats: GenerationStats }
  | { type: "failure"; message: string };

export interface RequestHandle {
  // announce false: a new run replaces this one (no "Cancel requested" line).
  cancel(announce?: boolean): void;
}

export const EMPTY_RESPONSE_ERROR =
  "The API returned an empty response. This may indicate an issue with streaming support or the model.";
export const CANCELLED_ERROR = "Request cancelled";

// After the first piece of a streamed answer, which is reported at once, the
// pieces are reported together 10 times a second, on ticks of the page's
// animation clock (its spinners and loading band step every 50 ms:
// shared/ui/clock.ts), so that the answer is drawn in frames the page draws
// anyway. Drawing the answer anew costs the web process some 15 ms; for each
// of 50 pieces a second that would be most of a core.
export const TOKEN_REPORT_MS = 100;

const log = (message: string) => frontendLogQueued("LLM", message);
const messageOf = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure));
const asError = (failure: unknown): Error => (failure instanceof Error ? failure : new Error(String(failure)));

export function effectiveValues(options: RequestOptions, overrides?: RequestOverrides | null): RequestValues {
  const pick = <T>(override: T | null | undefined, option: T | null | undefined): T | null => override ?? option ?? null;
  return {
    provider: overrides?.provider ?? options.provider,
    model: overrides?.model ?? options.model,
    promptTemplate: overrides?.promptTemplate ?? options.promptTemplate,
    routingSort: pick(overrides?.routingSort, options.routingSort) ?? "default",
    pinnedProvider: pick(overrides?.pinnedProvider, options.pinnedProvider),
    temperature: pick(overrides?.temperature, options.temperature),
    topP: pick(overrides?.topP, options.topP),
    maxTokens: pick(overrides?.maxTokens, options.maxTokens),
  };
}

function sendCancel(requestId: string) {
  log(`Cancelling request ID: ${requestId}`);
  invoke("cancel_llm", { requestId }).then(
    () => log("Cancel invoked successfully"),
    (failure: unknown) => {
      log(`Failed to cancel: ${messageOf(failure)}`);
      console.error("Failed to cancel request:", failure);
    },
  );
}

// A cancel asked for when no run is under way.
export function logIdleCancel() {
  log("=== Cancel requested ===");
  log("No active request to cancel");
}

export interface StartRequest {
  text: string;
  values: RequestValues;
  streaming: boolean;
  report: (report: RequestReport) => void;
  // The window's provider and model when the run ends, for the summary line.
  summaryNames: () => { provider: string; model: string };
}

export function startRequest({ text, values, streaming, report, summaryNames }: StartRequest): RequestHandle {
  let requestId: string | null = null;
  let cancelWhenKnown = false;
  let cancelled = false;
  let finished = false;
  const start = performance.now();
  const elapsed = () => Math.round(performance.now() - start);

  log("=== LLM Request Started ===");
  logNetworkStatus();
  log(`provider='${values.provider}', model='${values.model}', input_length=${text.length}, streaming=${String(streaming)}`);
  log(`prompt_template_length=${values.promptTemplate.length}, has_input_var=${String(values.promptTemplate.includes("{{input}}"))}`);

  const commandArgs = (apiKey: string) => ({
    apiKey,
    provider: values.provider,
    model: values.model,
    promptTemplate: values.promptTemplate,
    text,
    routingSort: values.routingSort,
    pinnedProvider: values.pinnedProvider,
    temperature: values.temperature,
    topP: values.topP,
    maxTokens: values.maxTokens,
  });

  const streamRun = (apiKey: string) =>
    new Promise<GenerationResult>((resolve, reject) => {
      log("Starting streaming request");
      report({ type: "streamStarted" });
      let done = false;
      let tokens = 0;
      let firstToken: number | null = null;
      let unreported = "";
      let reportedAny = false;
      let reportTimer: ReturnType<typeof setTimeout> | undefined;
      const reportTokens = () => {
        clearTimeout(reportTimer);
        reportTimer = undefined;
        if (unreported === "") return;
        const delta = unreported;
        unreported = "";
        reportedAny = true;
        report({ type: "token", delta });
      };
      const finish = () => {
        reportTokens();
        done = true;
        channel.close();
      };
      const channel = new Channel<StreamMessage>((message) => {
        if (done) return;
        switch (message.event) {
          case "Token":
            tokens += 1;
            if (tokens === 1) {
              firstToken = elapsed();
              log(`First token received after ${firstToken}ms`);
            }
            if (message.data.delta === "") return;
            unreported += message.data.delta;
            if (!reportedAny) reportTokens();
            else reportTimer ??= setTimeout(reportTokens, TOKEN_REPORT_MS - (performance.now() % TOKEN_REPORT_MS));
            return;
          case "Complete": {
            const { text: output, stats } = message.data;
            log(
              `Streaming complete: output_length=${output.length}, tokens_in=${stats.tokens.input}, tokens_out=${stats.tokens.output}, stream_chunks=${tokens}, elapsed=${elapsed()}ms`,
            );
            finish();
            if (output.trim() === "") {
              log("ERROR: Received empty response from API");
              reject(new Error(EMPTY_RESPONSE_ERROR));
            } else resolve({ text: output, stats: { ...stats, ttftMs: firstToken } });
            return;
          }
          case "Error":
            log(`Streaming error after ${elapsed()}ms: ${message.data.error}`);
            finish();
            reject(new Error(message.data.error));
            return;
          default:
            return;
        }
      });
      invoke<string>("stream_llm", { ...commandArgs(apiKey), onMessage: channel }).then(
        (id) => {
          requestId = id;
          log(`Stream request ID: ${id}`);
          if (cancelWhenKnown && !done) sendCancel(id);
        },
        (failure: unknown) => {
          if (done) return;
          log(`Stream invoke error after ${elapsed()}ms: ${messageOf(failure)}`);
          finish();
          reject(asError(failure));
        },
      );
    });

  // An answer without text is no answer: the window shows the empty-answer
  // error for it rather than a blank result, and records nothing.
  const oneShot = async (apiKey: string) => {
    log("Starting non-streaming request");
    const got = await invoke<GenerationResult>("generate_llm", commandArgs(apiKey));
    log(
      `Non-streaming complete: output_length=${got.text.length}, tokens_in=${got.stats.tokens.input}, tokens_out=${got.stats.tokens.output}, elapsed=${elapsed()}ms`,
    );
    if (got.text.trim() === "") {
      log("ERROR: Received empty response from API");
      throw new Error(EMPTY_RESPONSE_ERROR);
    }
    return got;
  };

  const request = async (): Promise<GenerationResult> => {
    const apiKey = await getApiKey(values.provider as ApiKeyProvider);
    if (!apiKey) {
      log(`ERROR: No API key found for provider '${values.provider}'`);
      throw new Error(`NO_API_KEY:${values.provider}`);
    }
    log(`API key retrieved for provider '${values.provider}'`);
    // Cancelled while the key was read (the next payload came meanwhile): a
    // request sent now would only be cancelled again, or answer unwanted.
    if (cancelled) {
      log(`Request cancelled after ${elapsed()}ms`);
      throw new Error(CANCELLED_ERROR);
    }
    try {
      if (!streaming) return await oneShot(apiKey);
      try {
        return await streamRun(apiKey);
      } catch (failure) {
        const reason = messageOf(failure);
        if (!shouldFallBack(reason) || cancelled) throw failure;
        log(`Falling back to non-streaming due to: ${reason}`);
        report({ type: "fallback", notice: FALLBACK_NOTICE });
        return await oneShot(apiKey);
      }
    } catch (failure) {
      if (failure instanceof Error && failure.message.includes("cancelled")) {
        log(`Request cancelled after ${elapsed()}ms`);
        throw new Error(CANCELLED_ERROR);
      }
      log(`Request failed after ${elapsed()}ms: ${messageOf(failure)}`);
      throw asError(failure);
    } finally {
      requestId = null;
    }
  };

  request().then(
    (got) => {
      finished = true;
      logLlmRequestSummary({
        success: true,
        ...summaryNames(),
        inputTokens: got.stats.tokens.input,
        outputTokens: got.stats.tokens.output,
        totalTokens: got.stats.tokens.total,
        latencyMs: got.stats.duration,
        outputLength: got.text.length,
      });
      report({ type: "success", text: got.text, stats: got.stats });
    },
    (failure: unknown) => {
      finished = true;
      logLlmRequestSummary({ success: false, ...summaryNames(), latencyMs: 0, error: messageOf(failure) });
      report({ type: "failure", message: messageOf(failure) });
    },
  );

  return {
    cancel(announce = true) {
      if (announce) log("=== Cancel requested ===");
      if (cancelled || finished) {
        if (announce) log("No active request to cancel");
        return;
      }
      cancelled = true;
      if (requestId) sendCancel(requestId);
      else {
        if (announce) log("No active request to cancel");
        cancelWhenKnown = true;
      }
    },
  };
}
