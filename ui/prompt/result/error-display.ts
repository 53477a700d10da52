import { API_REQUEST_FAILED_KEY, parseApiError, type ParsedApiError } from "../llm/parse-api-error.ts";

export interface ErrorDisplay {
  tone: "warning" | "error";
  title: string;
  text: string;
  parsed: ParsedApiError | null;
}

type Translate = (key: string, values?: Record<string, string>) => string;

// What the result view shows for a failed run.
export function errorDisplay(message: string | undefined, t: Translate): ErrorDisplay {
  const text = message || "Unknown error";
  if (text === "API Key is required")
    return { tone: "warning", title: t("promptResult.error.apiKeyRequired"), text: t("promptResult.error.goToSettings"), parsed: null };
  if (text.startsWith("NO_API_KEY:")) {
    const provider = text.slice("NO_API_KEY:".length) === "openrouter" ? "OpenRouter" : "OpenAI";
    return {
      tone: "warning",
      title: t("promptResult.error.apiKeyRequired"),
      text: t("promptResult.error.noApiKeyConfigured", { provider }),
      parsed: null,
    };
  }
  const parsed = parseApiError(text);
  const title = parsed.statusCode !== undefined ? t("promptResult.error.apiErrorWithStatus", { status: parsed.statusCode }) : t(parsed.titleKey);
  const detail = parsed.detail === API_REQUEST_FAILED_KEY ? t(API_REQUEST_FAILED_KEY) : parsed.detail;
  return { tone: "error", title, text: detail, parsed };
}
