// The prompt window's request routine: one model run at a time, streamed
// through a per-request channel or sent as one request, with the run's state
// for the window and a trace of every run in the page logger.
//
// Every run carries a token of its own. A run that was cancelled, or that a
// newer run replaced, never touches the routine's state again: its late
// messages, its outcome and its success are dropped. A cancel asked for before
// the core has answered the request id is sent as soon as the id arrives.
import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, invoke } from "../../shared/ipc.ts";
import { frontendLogQueued, logLlmRequestSummary, logNetworkStatus } from "../../shared/logger/debug-logger.ts";
import { getApiKey, type ApiKeyProvider } from "../../shared/settings/api-keys.ts";
import { playCompletionSound } from "../frame/completion-sound.ts";
import { FALLBACK_NOTICE, shouldFallBack } from "./fallback.ts";
import { useStreamAccumulator } from "./useStreamAccumulator.ts";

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

export interface SuccessInfo {
  input: string;
  result: string;
  stats: GenerationStats;
}

export interface LlmRequestOptions {
  provider: string;
  model: string;
  promptTemplate: string;
  enableStreaming?: boolean;
  routingSort?: string | null;
  pinnedProvider?: string | null;
  temperature?: number | null;
  topP?: number | null;
  maxTokens?: number | null;
  onSuccess?: (info: SuccessInfo) => void;
}

export const EMPTY_RESPONSE_ERROR =
  "The API returned an empty response. This may indicate an issue with streaming support or the model.";
export const CANCELLED_ERROR = "Request cancelled";

const log = (message: string) => frontendLogQueued("LLM", message);
const messageOf = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure));
const asError = (failure: unknown): Error => (failure instanceof Error ? failure : new Error(String(failure)));

interface Effective {
  provider: string;
  model: string;
  promptTemplate: string;
  routingSort: string;
  pinnedProvider: string | null;
  temperature: number | null;
  topP: number | null;
  maxTokens: number | null;
}

export function effectiveValues(options: LlmRequestOptions, overrides?: RequestOverrides): Effective {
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

interface Run {
  token: number;
  requestId: string | null;
  cancelWhenKnown: boolean;
  finished: boolean;
}

export function useLlmRequest(options: LlmRequestOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const accumulator = useStreamAccumulator();
  const { addPart, reset: resetText } = accumulator;
  const [isLoading, setIsLoading] = useState(false);
  const [isStreaming, setIsStreaming] = useState(false);
  const [isGenerating, setIsGenerating] = useState(false);
  const [stats, setStats] = useState<GenerationStats | null>(null);
  const [fallbackNotice, setFallbackNotice] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<Error | null>(null);

  const tokenRef = useRef(0);
  const runRef = useRef<Run | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const sendCancel = useCallback((requestId: string) => {
    log(`Cancelling request ID: ${requestId}`);
    invoke("cancel_llm", { requestId }).then(
      () => log("Cancel invoked successfully"),
      (failure: unknown) => {
        log(`Failed to cancel: ${messageOf(failure)}`);
        console.error("Failed to cancel request:", failure);
      },
    );
  }, []);

  // Leaves the current run behind: its id is cancelled now or when it arrives.
  const abandonCurrent = useCallback(() => {
    const run = runRef.current;
    runRef.current = null;
    tokenRef.current += 1;
    if (!run || run.finished) return false;
    if (run.requestId) sendCancel(run.requestId);
    else run.cancelWhenKnown = true;
    return true;
  }, [sendCancel]);

  const execute = useCallback(
    (text: string, overrides?: RequestOverrides) => {
      abandonCurrent();
      const token = tokenRef.current;
      const run: Run = { token, requestId: null, cancelWhenKnown: false, finished: false };
      runRef.current = run;
      const current = () => mounted.current && tokenRef.current === token;

      const values = effectiveValues(optionsRef.current, overrides);
      const streaming = optionsRef.current.enableStreaming ?? true;
      const start = performance.now();
      const elapsed = () => Math.round(performance.now() - start);

      setIsLoading(true);
      setResult(null);
      setError(null);
      log("=== LLM Request Started ===");
      logNetworkStatus();
      log(
        `provider='${values.provider}', model='${values.model}', input_length=${text.length}, streaming=${String(streaming)}`,
      );
      log(
        `prompt_template_length=${values.promptTemplate.length}, has_input_var=${String(values.promptTemplate.includes("{{input}}"))}`,
      );
      resetText();
      setIsStreaming(false);
      setIsGenerating(true);
      setStats(null);
      setFallbackNotice(null);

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
          if (current()) setIsStreaming(true);
          let done = false;
          let tokens = 0;
          let firstToken: number | null = null;
          const finish = () => {
            done = true;
            channel.close();
            if (current()) {
              setIsStreaming(false);
              setIsGenerating(false);
            }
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
                if (current()) addPart(message.data.delta);
                return;
              case "Complete": {
                const { text: output, stats: got } = message.data;
                log(
                  `Streaming complete: output_length=${output.length}, tokens_in=${got.tokens.input}, tokens_out=${got.tokens.output}, stream_chunks=${tokens}, elapsed=${elapsed()}ms`,
                );
                finish();
                if (output.trim() === "") {
                  log("ERROR: Received empty response from API");
                  reject(new Error(EMPTY_RESPONSE_ERROR));
                } else resolve({ text: output, stats: { ...got, ttftMs: firstToken } });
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
            (requestId) => {
              run.requestId = requestId;
              log(`Stream request ID: ${requestId}`);
              if (run.cancelWhenKnown && !done) sendCancel(requestId);
            },
            (failure: unknown) => {
              if (done) return;
              log(`Stream invoke error after ${elapsed()}ms: ${messageOf(failure)}`);
              finish();
              reject(asError(failure));
            },
          );
        });

      const oneShot = async (apiKey: string) => {
        log("Starting non-streaming request");
        if (current()) setIsGenerating(true);
        const got = await invoke<GenerationResult>("generate_llm", commandArgs(apiKey));
        log(
          `Non-streaming complete: output_length=${got.text.length}, tokens_in=${got.stats.tokens.input}, tokens_out=${got.stats.tokens.output}, elapsed=${elapsed()}ms`,
        );
        return got;
      };

      const request = async (): Promise<GenerationResult> => {
        const apiKey = await getApiKey(values.provider as ApiKeyProvider);
        if (!apiKey) {
          log(`ERROR: No API key found for provider '${values.provider}'`);
          throw new Error(`NO_API_KEY:${values.provider}`);
        }
        log(`API key retrieved for provider '${values.provider}'`);
        try {
          if (!streaming) return await oneShot(apiKey);
          try {
            return await streamRun(apiKey);
          } catch (failure) {
            const reason = messageOf(failure);
            if (!shouldFallBack(reason) || !current()) throw failure;
            log(`Falling back to non-streaming due to: ${reason}`);
            setFallbackNotice(FALLBACK_NOTICE);
            resetText();
            setIsStreaming(false);
            setIsGenerating(false);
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
          run.requestId = null;
        }
      };

      request().then(
        (got) => {
          run.finished = true;
          const { provider, model, onSuccess } = optionsRef.current;
          logLlmRequestSummary({
            success: true,
            provider,
            model,
            inputTokens: got.stats.tokens.input,
            outputTokens: got.stats.tokens.output,
            totalTokens: got.stats.tokens.total,
            latencyMs: got.stats.duration,
            outputLength: got.text.length,
          });
          if (!current()) return;
          runRef.current = null;
          setStats(got.stats);
          void playCompletionSound();
          onSuccess?.({ input: text, result: got.text, stats: got.stats });
          setIsStreaming(false);
          setIsGenerating(false);
          setResult(got.text);
          setIsLoading(false);
        },
        (failure: unknown) => {
          run.finished = true;
          const { provider, model } = optionsRef.current;
          logLlmRequestSummary({ success: false, provider, model, latencyMs: 0, error: messageOf(failure) });
          if (!current()) return;
          runRef.current = null;
          setIsStreaming(false);
          setIsGenerating(false);
          setError(asError(failure));
          setIsLoading(false);
        },
      );
    },
    [abandonCurrent, addPart, resetText, sendCancel],
  );

  const cancel = useCallback(() => {
    log("=== Cancel requested ===");
    const run = runRef.current;
    if (!run?.requestId) log("No active request to cancel");
    abandonCurrent();
    setIsStreaming(false);
    setIsGenerating(false);
    setStats(null);
    setFallbackNotice(null);
    resetText();
    setIsLoading(false);
    setResult(null);
    setError(null);
  }, [abandonCurrent, resetText]);

  return {
    execute,
    cancel,
    isLoading,
    isStreaming,
    isGenerating,
    streamingText: accumulator.text,
    result,
    error,
    stats,
    fallbackNotice,
  };
}
