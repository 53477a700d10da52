import { EMPTY_RESPONSE_ERROR } from "../llm/request.ts";
import { API_REQUEST_FAILED_KEY, parseApiError, type ParsedApiError } from "../llm/parse-api-error.ts";

export interface ErrorDisplay {
  tone: "warning" | "error";
  title: string;
  text: string;
  parsed: ParsedApiError | null;
  // One line on what the user can do, under the text; none where the text says it.
  advice: string | null;
  // The key is missing or was refused: the box offers the way to the key settings.
  offersKeySettings: boolean;
}

type Translate = (key: string, values?: Record<string, string>) => string;

// The status number of the core's "API error (<status> <reason>): <body>".
function statusOf(message: string): number | null {
  const match = /^API error \((\d{3})\b/.exec(message);
  return match ? Number(match[1]) : null;
}

function adviceFor(message: string, t: Translate): { advice: string | null; offersKeySettings: boolean } {
  const none = { advice: null, offersKeySettings: false };
  if (message.startsWith("Request failed:") || message.startsWith("Stream error:")) return { ...none, advice: t("promptResult.advice.network") };
  if (message.startsWith("Failed to parse response:")) return { ...none, advice: t("promptResult.advice.unreadable") };
  const status = statusOf(message);
  if (status === null) return none;
  const values = { status: String(status) };
  if (status === 401 || status === 403) return { advice: t("promptResult.advice.keyRefused", values), offersKeySettings: true };
  if (status === 429) return { ...none, advice: t("promptResult.advice.rateLimited", values) };
  if (status >= 500) return { ...none, advice: t("promptResult.advice.serverTrouble", values) };
  if (status >= 400) return { ...none, advice: t("promptResult.advice.requestRefused", values) };
  return none;
}

// What the result view shows for a failed run.
export function errorDisplay(message: string | undefined, t: Translate): ErrorDisplay {
  const text = message || "Unknown error";
  const keyMissing = { tone: "warning", parsed: null, advice: null, offersKeySettings: true } as const;
  if (text === "API Key is required") return { ...keyMissing, title: t("promptResult.error.apiKeyRequired"), text: t("promptResult.error.goToSettings") };
  if (text.startsWith("NO_API_KEY:")) {
    const provider = text.slice("NO_API_KEY:".length) === "openrouter" ? "OpenRouter" : "OpenAI";
    return { ...keyMissing, title: t("promptResult.error.apiKeyRequired"), text: t("promptResult.error.noApiKeyConfigured", { provider }) };
  }
  const parsed = parseApiError(text);
  const title = parsed.statusCode !== undefined ? t("promptResult.error.apiErrorWithStatus", { status: parsed.statusCode }) : t(parsed.titleKey);
  // Our own texts in the page's language; the provider's own detail as it came.
  const detail =
    parsed.detail === API_REQUEST_FAILED_KEY ? t(API_REQUEST_FAILED_KEY) : parsed.detail === EMPTY_RESPONSE_ERROR ? t("promptResult.error.emptyResponse") : parsed.detail;
  return { tone: "error", title, text: detail, parsed, ...adviceFor(text, t) };
}
