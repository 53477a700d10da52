// The pages' side of the debug log: each window decides for itself whether
// debug mode is on, prints its lines to its console and hands them to the core,
// which stamps them and writes them to the same file as its own lines.
// Logging never fails and never disturbs the page.
import { invoke } from "../ipc.ts";
import { SettingsStore } from "../stores/settings-store.ts";
import { dumpFrontendEnvironment, onlineLine } from "./environment.ts";

// Lines logged before the flag is known wait here; a window whose settings
// cannot be read keeps only the newest ones.
export const QUEUE_LIMIT = 1000;

interface Line {
  category: string;
  message: string;
}

export interface LlmRequestSummary {
  success: boolean;
  provider: string;
  model: string;
  inputTokens?: number | null;
  outputTokens?: number | null;
  totalTokens?: number | null;
  latencyMs: number;
  outputLength?: number | null;
  error?: string | null;
}

export function consoleLine(category: string, message: string): string {
  return `[${new Date().toISOString()}] [TS:${category}] ${message}`;
}

// An absent count prints "?"; a present 0 prints 0.
const count = (value: number | null | undefined) => (value === undefined || value === null ? "?" : String(value));

export function llmRequestSummaryText(summary: LlmRequestSummary): string {
  const head = summary.success
    ? ["=== LLM Request Completed ===", "  Status: SUCCESS"]
    : ["=== LLM Request Failed ===", "  Status: FAILED"];
  const outcome = summary.success
    ? [
        `  Tokens: ${count(summary.totalTokens)} total (${count(summary.inputTokens)} in, ${count(summary.outputTokens)} out)`,
        `  Output Length: ${count(summary.outputLength)} chars`,
      ]
    : [`  Error: ${summary.error ?? "unknown"}`];
  return [
    ...head,
    `  Provider: ${summary.provider}`,
    `  Model: ${summary.model}`,
    ...outcome,
    `  Latency: ${summary.latencyMs}ms`,
  ].join("\n");
}

export class FrontendLogger {
  #flag: boolean | undefined;
  #queue: Line[] = [];

  // Reads the flag while it is unset. An unreadable settings file counts as
  // off for this call and leaves the flag unset, so the next call reads again.
  async isFrontendDebugEnabled(): Promise<boolean> {
    if (this.#flag !== undefined) return this.#flag;
    let enabled: boolean;
    try {
      enabled = (await SettingsStore.getInstance().getSettings()).DEBUG_MODE_ENABLED === true;
    } catch {
      return false;
    }
    // A flag set while the read ran stands: once set, only setFrontendDebugMode changes it.
    if (this.#flag !== undefined) return this.#flag;
    this.#apply(enabled);
    return enabled;
  }

  setFrontendDebugMode(enabled: boolean): void {
    this.#apply(enabled);
  }

  frontendLogQueued(category: string, message: string): void {
    if (this.#flag === undefined) {
      if (this.#queue.length >= QUEUE_LIMIT) this.#queue.shift();
      this.#queue.push({ category, message });
      void this.isFrontendDebugEnabled();
      return;
    }
    if (!this.#flag) return;
    console.log(consoleLine(category, message));
    void this.#send({ category, message });
  }

  // The waiting form: returns once the core has the line (or refused it).
  async frontendLog(category: string, message: string): Promise<void> {
    if (!(await this.isFrontendDebugEnabled())) return;
    console.log(consoleLine(category, message));
    await this.#send({ category, message });
  }

  logNetworkStatus(): void {
    this.frontendLogQueued("NETWORK", onlineLine());
  }

  logLlmRequestSummary(summary: LlmRequestSummary): void {
    this.frontendLogQueued("LLM", llmRequestSummaryText(summary));
  }

  // Returns once every line of the dump is sent; nothing at all while debug mode is off.
  async logFrontendEnvironment(): Promise<void> {
    if (!(await this.isFrontendDebugEnabled())) return;
    await dumpFrontendEnvironment((category, message) => this.frontendLog(category, message));
  }

  #apply(enabled: boolean) {
    this.#flag = enabled;
    const queued = this.#queue;
    this.#queue = [];
    // Queued lines go to the core only; the console never sees them.
    if (enabled) for (const line of queued) void this.#send(line);
  }

  #send(line: Line): Promise<void> {
    return invoke("write_frontend_log", { category: line.category, message: line.message }).then(
      () => undefined,
      () => undefined,
    );
  }
}

export const frontendLogger = new FrontendLogger();

export const frontendLogQueued = (category: string, message: string): void =>
  frontendLogger.frontendLogQueued(category, message);
export const frontendLog = (category: string, message: string): Promise<void> => frontendLogger.frontendLog(category, message);
export const setFrontendDebugMode = (enabled: boolean): void => frontendLogger.setFrontendDebugMode(enabled);
export const isFrontendDebugEnabled = (): Promise<boolean> => frontendLogger.isFrontendDebugEnabled();
export const logNetworkStatus = (): void => frontendLogger.logNetworkStatus();
export const logLlmRequestSummary = (summary: LlmRequestSummary): void => frontendLogger.logLlmRequestSummary(summary);
export const logFrontendEnvironment = (): Promise<void> => frontendLogger.logFrontendEnvironment();
