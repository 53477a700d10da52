import { act, renderHook, waitFor } from "@testing-library/react";
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Channel } from "../../shared/ipc/channel.ts";

// The core as the routine sees it: every call is noted; stream_llm hands its
// channel to the test and answers the request id when the test says so.
interface Call {
  cmd: string;
  args: Record<string, unknown>;
}
const calls: Call[] = [];
let channel: Channel<unknown> | undefined;
let answerId: ((id: string) => void) | undefined;
let failStream: ((text: string) => void) | undefined;
let oneShot: () => unknown;
let keys: Record<string, string | null>;

vi.mock("../../shared/ipc.ts", async () => ({
  Channel: (await import("../../shared/ipc/channel.ts")).Channel,
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === "stream_llm") {
      channel = args.onMessage as Channel<unknown>;
      return new Promise((resolve, reject) => {
        answerId = resolve;
        failStream = reject;
      });
    }
    if (cmd === "generate_llm") return Promise.resolve().then(oneShot);
    return Promise.resolve(null);
  },
}));
vi.mock("../../shared/settings/api-keys.ts", () => ({ getApiKey: async (provider: string) => keys[provider] ?? null }));
const logged: string[] = [];
vi.mock("../../shared/logger/debug-logger.ts", () => ({
  frontendLogQueued: (_category: string, message: string) => logged.push(message),
  logNetworkStatus: () => undefined,
  logLlmRequestSummary: (summary: { success: boolean }) => logged.push(`summary ${String(summary.success)}`),
}));
const played = vi.fn();
vi.mock("../frame/completion-sound.ts", () => ({ playCompletionSound: async () => played() }));

const { parseApiError } = await import("./parse-api-error.ts");
const { FALLBACK_NOTICE, shouldFallBack } = await import("./fallback.ts");
const { useStreamAccumulator } = await import("./useStreamAccumulator.ts");
const { EMPTY_RESPONSE_ERROR, useLlmRequest } = await import("./useLlmRequest.ts");

const stats = { tokens: { total: 5, input: 2, output: 3 }, duration: 40 };
const send = (message: unknown) => act(() => channel?.onmessage?.(message));
const token = (delta: string) => send({ event: "Token", data: { delta } });
const complete = (text: string) => send({ event: "Complete", data: { text, stats } });
const streamError = (error: string) => send({ event: "Error", data: { error } });
const commands = () => calls.map((call) => call.cmd);

beforeEach(() => {
  calls.length = 0;
  logged.length = 0;
  channel = undefined;
  answerId = undefined;
  failStream = undefined;
  played.mockReset();
  keys = { openai: "sk-test", openrouter: "or-test" };
  oneShot = () => ({ text: "one shot", stats });
});

describe("parseApiError", () => {
  const openRouterRaw = JSON.stringify({
    error: { message: "outer", metadata: { raw: JSON.stringify({ error: { message: "inner message" } }) } },
  });
  const long = "x".repeat(250);
  it.each([
    ["OpenAI error body", `API error (401 Unauthorized): {"error":{"message":"Bad key"}}`, { titleKey: "promptResult.error.apiError", detail: "Bad key" }],
    ["OpenRouter raw wins over the outer message", `API error (400): ${openRouterRaw}`, { titleKey: "promptResult.error.apiError", detail: "inner message" }],
    ["raw that is no JSON uses the outer message", `API error (400): {"error":{"message":"outer","metadata":{"raw":"<html>"}}}`, { titleKey: "promptResult.error.apiError", detail: "outer" }],
    ["top-level message", `{"message":"top"}`, { titleKey: "promptResult.error.apiError", detail: "top" }],
    ["body over several lines", `API error (500): {\n"message": "multi"\n}`, { titleKey: "promptResult.error.apiError", detail: "multi" }],
    ["status without JSON body", "API error (500 Internal Server Error): <html>oops</html>", { titleKey: "promptResult.error.apiErrorWithStatus", detail: "promptResult.error.apiRequestFailed", statusCode: "500 Internal Server Error" }],
    ["API error without brackets", "API error somewhere", { titleKey: "promptResult.error.apiErrorWithStatus", detail: "promptResult.error.apiRequestFailed", statusCode: "Error" }],
    ["JSON without any message", `API error (418): {"error":"teapot"}`, { titleKey: "promptResult.error.apiErrorWithStatus", detail: "promptResult.error.apiRequestFailed", statusCode: "418" }],
    ["plain text", "Request failed: connection refused", { titleKey: "promptResult.error.somethingWentWrong", detail: "Request failed: connection refused" }],
    ["250 characters are cut to 200", long, { titleKey: "promptResult.error.somethingWentWrong", detail: `${"x".repeat(200)}...` }],
    ["exactly 200 characters stay", "y".repeat(200), { titleKey: "promptResult.error.somethingWentWrong", detail: "y".repeat(200) }],
    ["an emoji at the cut stays whole", `${"z".repeat(199)}\u{1F600}\u{1F600}`, { titleKey: "promptResult.error.somethingWentWrong", detail: `${"z".repeat(199)}\u{1F600}...` }],
  ])("%s", (_name, message, expected) => {
    expect(parseApiError(message)).toEqual(expected);
  });
});

describe("fallback rule", () => {
  it.each([
    ["API error (403 Forbidden): {}", true],
    ["Stream error: connection reset", true],
    [EMPTY_RESPONSE_ERROR, true],
    ["STREAMING broken", true],
    ["Request cancelled", false],
    ["stream cancelled", false],
    ["Request failed: connection refused", false],
    ["API error (401): {\"error\":{\"message\":\"no\"}}", false],
  ])("%s → %s", (message, expected) => {
    expect(shouldFallBack(message)).toBe(expected);
  });
});

describe("useStreamAccumulator", () => {
  it("joins pieces in order, skips empty ones and resets", () => {
    const { result } = renderHook(() => useStreamAccumulator());
    act(() => {
      for (const piece of ["Hel", "", "lo", " ", "wörld"]) result.current.addPart(piece);
    });
    expect(result.current.text).toBe("Hello wörld");
    expect(result.current.parts).toEqual(["Hel", "lo", " ", "wörld"]);
    act(() => result.current.reset());
    expect(result.current.text).toBe("");
  });
});

function setup(options: Partial<Parameters<typeof useLlmRequest>[0]> = {}) {
  const onSuccess = vi.fn();
  const hook = renderHook((props: Partial<Parameters<typeof useLlmRequest>[0]>) =>
    useLlmRequest({ provider: "openai", model: "gpt-5", promptTemplate: "Fix: {{input}}", onSuccess, ...options, ...props }),
  );
  return { ...hook, onSuccess };
}

async function started(hook: ReturnType<typeof setup>, text = "input", overrides?: Record<string, unknown>) {
  act(() => hook.result.current.execute(text, overrides));
  await waitFor(() => expect(channel).toBeDefined());
}

describe("useLlmRequest", () => {
  it("streams tokens into the text and records one success with the time to first token", async () => {
    const hook = setup();
    await started(hook, "my text");
    expect(hook.result.current.isStreaming).toBe(true);
    expect(calls[0]?.args).toMatchObject({
      apiKey: "sk-test", provider: "openai", model: "gpt-5", promptTemplate: "Fix: {{input}}", text: "my text",
      routingSort: "default", pinnedProvider: null, temperature: null, topP: null, maxTokens: null,
    });
    await token("Hel");
    await act(async () => answerId?.("req-1"));
    await token("lo");
    expect(hook.result.current.streamingText).toBe("Hello");
    await complete("Hello");
    await token(" late");
    await streamError("late error");
    await waitFor(() => expect(hook.result.current.result).toBe("Hello"));
    expect(hook.result.current.streamingText).toBe("Hello");
    expect(hook.result.current.error).toBeNull();
    expect(hook.result.current.isLoading).toBe(false);
    expect(hook.onSuccess).toHaveBeenCalledTimes(1);
    const info = hook.onSuccess.mock.calls[0]?.[0];
    expect(info.input).toBe("my text");
    expect(info.result).toBe("Hello");
    expect(typeof info.stats.ttftMs).toBe("number");
    expect(played).toHaveBeenCalledTimes(1);
    expect(logged).toContain("Stream request ID: req-1");
  });

  it("a Complete without tokens has no time to first token", async () => {
    const hook = setup();
    await started(hook);
    await complete("all at once");
    await waitFor(() => expect(hook.onSuccess).toHaveBeenCalledTimes(1));
    expect(hook.onSuccess.mock.calls[0]?.[0].stats.ttftMs).toBeNull();
  });

  it.each([
    ["an empty Complete", () => complete(" \n\t ")],
    ["a 403 stream", () => streamError("API error (403 Forbidden): {\"error\":{\"message\":\"no\"}}")],
    ["a read failure", () => streamError("Stream error: reset")],
    ["a failed stream_llm call", () => act(async () => failStream?.("streaming refused"))],
  ])("%s falls back to one request and shows the notice", async (_name, fail) => {
    oneShot = () => ({ text: "", stats });
    const hook = setup();
    await started(hook);
    await token("partial");
    await fail();
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    expect(commands()).toEqual(["stream_llm", "generate_llm"]);
    expect(hook.result.current.fallbackNotice).toBe(FALLBACK_NOTICE);
    expect(hook.result.current.streamingText).toBe("");
    expect(hook.result.current.result).toBe("");
    expect(hook.onSuccess).toHaveBeenCalledTimes(1);
    expect(hook.onSuccess.mock.calls[0]?.[0].stats).toEqual(stats);
  });

  it.each([
    ["a 401 error body", "API error (401): {\"error\":{\"message\":\"Bad key\"}}", "API error (401): {\"error\":{\"message\":\"Bad key\"}}"],
    ["a failed send", "Request failed: connection refused", "Request failed: connection refused"],
    ["a cancelled stream", "Request cancelled", "Request cancelled"],
  ])("%s fails without fallback", async (_name, message, shown) => {
    const hook = setup();
    await started(hook);
    await streamError(message);
    await waitFor(() => expect(hook.result.current.error?.message).toBe(shown));
    expect(commands()).toEqual(["stream_llm"]);
    expect(hook.result.current.fallbackNotice).toBeNull();
    expect(hook.onSuccess).not.toHaveBeenCalled();
    expect(played).not.toHaveBeenCalled();
  });

  it("without a key sends nothing and fails with NO_API_KEY", async () => {
    keys.openrouter = null;
    const hook = setup();
    act(() => hook.result.current.execute("x", { provider: "openrouter" }));
    await waitFor(() => expect(hook.result.current.error?.message).toBe("NO_API_KEY:openrouter"));
    expect(commands()).toEqual([]);
  });

  it("one-shot mode calls generate_llm and keeps its result as it came", async () => {
    const hook = setup({ enableStreaming: false });
    act(() => hook.result.current.execute("x", { model: "gpt-4.1", temperature: 0.3 }));
    await waitFor(() => expect(hook.result.current.result).toBe("one shot"));
    expect(calls[0]).toMatchObject({ cmd: "generate_llm", args: { model: "gpt-4.1", temperature: 0.3 } });
    expect(calls[0]?.args).not.toHaveProperty("onMessage");
    expect(hook.onSuccess.mock.calls[0]?.[0].stats).not.toHaveProperty("ttftMs");
  });

  it("a one-shot failure is its error text, never 'Request cancelled'", async () => {
    oneShot = () => {
      throw "Request failed: was cancelled upstream";
    };
    const hook = setup({ enableStreaming: false });
    act(() => hook.result.current.execute("x"));
    await waitFor(() => expect(hook.result.current.error?.message).toBe("Request failed: was cancelled upstream"));
  });

  it("a cancel before the id arrives is sent with the id, and the run's late messages are dropped", async () => {
    const hook = setup();
    await started(hook);
    await token("before");
    act(() => hook.result.current.cancel());
    expect(commands()).toEqual(["stream_llm"]);
    expect(hook.result.current.streamingText).toBe("");
    await act(async () => answerId?.("req-9"));
    expect(calls[1]).toEqual({ cmd: "cancel_llm", args: { requestId: "req-9" } });
    await token("after");
    await complete("beforeafter");
    expect(hook.result.current.streamingText).toBe("");
    expect(hook.result.current.result).toBeNull();
    expect(hook.result.current.isLoading).toBe(false);
    expect(hook.onSuccess).not.toHaveBeenCalled();
  });

  it("a cancelled run's late messages never reach the next run", async () => {
    const hook = setup();
    await started(hook);
    await act(async () => answerId?.("old"));
    const oldChannel = channel;
    act(() => hook.result.current.cancel());
    expect(calls.at(-1)).toEqual({ cmd: "cancel_llm", args: { requestId: "old" } });
    channel = undefined;
    await started(hook, "second");
    await token("new ");
    await act(() => oldChannel?.onmessage?.({ event: "Token", data: { delta: "stale" } }));
    await act(() => oldChannel?.onmessage?.({ event: "Complete", data: { text: "stale", stats } }));
    expect(hook.result.current.streamingText).toBe("new ");
    expect(hook.result.current.isLoading).toBe(true);
    await complete("new result");
    await waitFor(() => expect(hook.result.current.result).toBe("new result"));
    expect(hook.onSuccess).toHaveBeenCalledTimes(1);
  });

  it("the summary after a run names the options as they stood, not the overrides", async () => {
    const summaries: unknown[] = [];
    const logger = await import("../../shared/logger/debug-logger.ts");
    const spy = vi.spyOn(logger, "logLlmRequestSummary").mockImplementation((summary) => void summaries.push(summary));
    const hook = setup();
    await started(hook, "x", { provider: "openrouter", model: "other" });
    expect(calls[0]?.args).toMatchObject({ provider: "openrouter", model: "other", apiKey: "or-test" });
    hook.rerender({ model: "gpt-5-mini" });
    await complete("done");
    await waitFor(() => expect(summaries).toHaveLength(1));
    expect(summaries[0]).toMatchObject({ success: true, provider: "openai", model: "gpt-5-mini", latencyMs: 40, outputLength: 4 });
    spy.mockRestore();
  });
});
