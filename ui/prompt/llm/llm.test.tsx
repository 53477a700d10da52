import { act, waitFor } from "@testing-library/react";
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
// While set, the key read waits for it.
let keyRead: Promise<void> | null;
vi.mock("../../shared/settings/api-keys.ts", () => ({
  getApiKey: async (provider: string) => {
    await keyRead;
    return keys[provider] ?? null;
  },
}));
const logged: string[] = [];
vi.mock("../../shared/logger/debug-logger.ts", () => ({
  frontendLogQueued: (_category: string, message: string) => logged.push(message),
  logNetworkStatus: () => undefined,
  logLlmRequestSummary: (summary: { success: boolean }) => logged.push(`summary ${String(summary.success)}`),
}));

const { parseApiError } = await import("./parse-api-error.ts");
const { FALLBACK_NOTICE, shouldFallBack } = await import("./fallback.ts");
const { EMPTY_RESPONSE_ERROR, startRequest } = await import("./request.ts");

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
  keys = { openai: "sk-test", openrouter: "or-test" };
  keyRead = null;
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

type Report = import("./request.ts").RequestReport;

const values: import("./request.ts").RequestValues = { provider: "openai", model: "gpt-5", promptTemplate: "Fix: {{input}}", routingSort: "default", pinnedProvider: null, temperature: null, topP: null, maxTokens: null };

// One run of the routine; its reports in order, and the names the summary asks for.
function run(text = "input", change: Partial<typeof values> = {}, streaming = true) {
  const reports: Report[] = [];
  const names = { provider: "openai", model: "gpt-5" };
  const handle = startRequest({ text, values: { ...values, ...change }, streaming, report: (report) => reports.push(report), summaryNames: () => names });
  const ended = () => reports.find((report) => report.type === "success" || report.type === "failure");
  return { handle, reports, names, ended, text: () => reports.flatMap((report) => (report.type === "token" ? [report.delta] : [])).join("") };
}

async function streaming(text = "input", change: Partial<typeof values> = {}) {
  const started = run(text, change);
  await waitFor(() => expect(channel).toBeDefined());
  return started;
}

describe("the request routine", () => {
  it("streams tokens, reports one success with the time to first token, and ignores what follows", async () => {
    const r = await streaming("my text");
    expect(r.reports[0]).toEqual({ type: "streamStarted" });
    expect(calls[0]?.args).toMatchObject({
      apiKey: "sk-test", provider: "openai", model: "gpt-5", promptTemplate: "Fix: {{input}}", text: "my text",
      routingSort: "default", pinnedProvider: null, temperature: null, topP: null, maxTokens: null,
    });
    await token("Hel");
    await act(async () => answerId?.("req-1"));
    await token("lo");
    await waitFor(() => expect(r.text()).toBe("Hello"));
    await complete("Hello");
    await token(" late");
    await streamError("late error");
    await waitFor(() => expect(r.ended()).toBeDefined());
    expect(r.text()).toBe("Hello");
    const ended = r.reports.filter((report) => report.type === "success" || report.type === "failure");
    expect(ended).toHaveLength(1);
    const success = ended[0] as Extract<Report, { type: "success" }>;
    expect(success.text).toBe("Hello");
    expect(typeof success.stats.ttftMs).toBe("number");
    expect(logged).toContain("Stream request ID: req-1");
    expect(logged).toContain("summary true");
  });

  it("reports the first piece at once and the pieces that follow it closely together, all before the run ends", async () => {
    const r = await streaming();
    const deltas = () => r.reports.flatMap((report) => (report.type === "token" ? [report.delta] : []));
    await token("one");
    expect(deltas()).toEqual(["one"]);
    await token(" two");
    await token(" three");
    expect(deltas()).toEqual(["one"]);
    await waitFor(() => expect(deltas()).toEqual(["one", " two three"]));
    await token(" four");
    await token(" five");
    await complete("one two three four five");
    await waitFor(() => expect(r.ended()).toBeDefined());
    expect(r.reports.map((report) => report.type)).toEqual(["streamStarted", "token", "token", "token", "success"]);
    expect(r.text()).toBe("one two three four five");
  });

  it("a Complete without tokens has no time to first token", async () => {
    const r = await streaming();
    await complete("all at once");
    await waitFor(() => expect(r.ended()).toBeDefined());
    expect((r.ended() as Extract<Report, { type: "success" }>).stats.ttftMs).toBeNull();
  });

  it.each([
    ["an empty Complete", () => complete(" \n\t ")],
    ["a 403 stream", () => streamError("API error (403 Forbidden): {\"error\":{\"message\":\"no\"}}")],
    ["a read failure", () => streamError("Stream error: reset")],
    ["a failed stream_llm call", () => act(async () => failStream?.("streaming refused"))],
  ])("%s falls back to one request and says so", async (_name, fail) => {
    oneShot = () => ({ text: "whole answer", stats });
    const r = await streaming();
    await token("partial");
    await fail();
    await waitFor(() => expect(r.ended()).toBeDefined());
    expect(commands()).toEqual(["stream_llm", "generate_llm"]);
    expect(r.reports.map((report) => report.type)).toEqual(["streamStarted", "token", "fallback", "success"]);
    expect(r.reports[2]).toEqual({ type: "fallback", notice: FALLBACK_NOTICE });
    expect(r.ended()).toEqual({ type: "success", text: "whole answer", stats });
  });

  // Both the stream and the one-shot fallback came back without text.
  it.each([
    ["the fallback", true, () => complete("  ")],
    ["a one-shot run", false, async () => undefined],
  ])("an empty answer from %s is the empty-answer error, not a success", async (_name, stream, end) => {
    oneShot = () => ({ text: " \n", stats });
    const r = run("x", {}, stream);
    if (stream) await waitFor(() => expect(channel).toBeDefined());
    await end();
    await waitFor(() => expect(r.ended()).toBeDefined());
    expect(r.ended()).toEqual({ type: "failure", message: EMPTY_RESPONSE_ERROR });
  });

  it.each([
    ["a 401 error body", "API error (401): {\"error\":{\"message\":\"Bad key\"}}"],
    ["a failed send", "Request failed: connection refused"],
    ["a cancelled stream", "Request cancelled"],
  ])("%s fails without fallback", async (_name, message) => {
    const r = await streaming();
    await streamError(message);
    await waitFor(() => expect(r.ended()).toEqual({ type: "failure", message }));
    expect(commands()).toEqual(["stream_llm"]);
    expect(r.reports.some((report) => report.type === "fallback")).toBe(false);
  });

  it("without a key sends nothing and fails with NO_API_KEY", async () => {
    keys.openrouter = null;
    const r = run("x", { provider: "openrouter" });
    await waitFor(() => expect(r.ended()).toEqual({ type: "failure", message: "NO_API_KEY:openrouter" }));
    expect(commands()).toEqual([]);
  });

  it("one-shot mode calls generate_llm and keeps its result as it came", async () => {
    const r = run("x", { model: "gpt-4.1", temperature: 0.3 }, false);
    await waitFor(() => expect(r.ended()).toEqual({ type: "success", text: "one shot", stats }));
    expect(calls[0]).toMatchObject({ cmd: "generate_llm", args: { model: "gpt-4.1", temperature: 0.3 } });
    expect(calls[0]?.args).not.toHaveProperty("onMessage");
    expect((r.ended() as Extract<Report, { type: "success" }>).stats).not.toHaveProperty("ttftMs");
  });

  it("a one-shot failure is its error text, never 'Request cancelled'", async () => {
    oneShot = () => {
      throw "Request failed: was cancelled upstream";
    };
    const r = run("x", {}, false);
    await waitFor(() => expect(r.ended()).toEqual({ type: "failure", message: "Request failed: was cancelled upstream" }));
  });

  it("a cancel before the id arrives is sent with the id; a run that completes anyway still reports its success", async () => {
    const r = await streaming();
    await token("before");
    act(() => r.handle.cancel());
    expect(commands()).toEqual(["stream_llm"]);
    expect(logged).toContain("No active request to cancel");
    await act(async () => answerId?.("req-9"));
    expect(calls[1]).toEqual({ cmd: "cancel_llm", args: { requestId: "req-9" } });
    await token("after");
    await complete("beforeafter");
    await waitFor(() => expect(r.ended()).toMatchObject({ type: "success", text: "beforeafter" }));
  });

  it.each([
    ["streamed", true],
    ["one-shot", false],
  ])("%s: a cancel while the key is read sends nothing and ends as cancelled", async (_name, streamed) => {
    let keyArrives: () => void = () => undefined;
    keyRead = new Promise((resolve) => (keyArrives = resolve));
    const r = run("x", {}, streamed);
    act(() => r.handle.cancel());
    await act(async () => keyArrives());
    await waitFor(() => expect(r.ended()).toEqual({ type: "failure", message: "Request cancelled" }));
    expect(commands()).toEqual([]);
  });

  it("a cancelled stream that fails in a way that would fall back sends no second request", async () => {
    const r = await streaming();
    await act(async () => answerId?.("req-3"));
    act(() => r.handle.cancel());
    await streamError("Stream error: reset");
    await waitFor(() => expect(r.ended()).toEqual({ type: "failure", message: "Stream error: reset" }));
    expect(commands()).toEqual(["stream_llm", "cancel_llm"]);
  });

  it("a cancel while the one-shot request runs finds no id; the request runs on and succeeds", async () => {
    let answer: (value: unknown) => void = () => undefined;
    oneShot = () => new Promise((resolve) => (answer = resolve));
    const r = run("x", {}, false);
    await waitFor(() => expect(commands()).toEqual(["generate_llm"]));
    act(() => r.handle.cancel());
    expect(logged.slice(-2)).toEqual(["=== Cancel requested ===", "No active request to cancel"]);
    await act(async () => answer({ text: "late", stats }));
    await waitFor(() => expect(r.ended()).toEqual({ type: "success", text: "late", stats }));
    expect(commands()).toEqual(["generate_llm"]);
  });

  it("the summary after a run names the window's provider and model when it ends, not the run's own", async () => {
    const summaries: unknown[] = [];
    const logger = await import("../../shared/logger/debug-logger.ts");
    const spy = vi.spyOn(logger, "logLlmRequestSummary").mockImplementation((summary) => void summaries.push(summary));
    const r = await streaming("x", { provider: "openrouter", model: "other" });
    expect(calls[0]?.args).toMatchObject({ provider: "openrouter", model: "other", apiKey: "or-test" });
    r.names.model = "gpt-5-mini";
    await complete("done");
    await waitFor(() => expect(summaries).toHaveLength(1));
    expect(summaries[0]).toMatchObject({ success: true, provider: "openai", model: "gpt-5-mini", latencyMs: 40, outputLength: 4 });
    spy.mockRestore();
  });
});
