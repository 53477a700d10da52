// Turns the text of a failed run into the title key and detail that the
// result view shows.
import { truncateText } from "../../shared/text.ts";

export interface ParsedApiError {
  titleKey: string;
  detail: string;
  statusCode?: string;
}

export const API_REQUEST_FAILED_KEY = "promptResult.error.apiRequestFailed";
const DETAIL_LIMIT = 200;

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const textOf = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

function innerRawMessage(raw: unknown): string | undefined {
  if (typeof raw !== "string") return undefined;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (isObject(parsed) && isObject(parsed.error)) return textOf(parsed.error.message);
  } catch {
    // a raw text that is no JSON falls through to the outer message
  }
  return undefined;
}

function jsonMessage(body: string): string | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return undefined;
  }
  if (!isObject(parsed)) return undefined;
  if ("error" in parsed && isObject(parsed.error)) {
    const error = parsed.error;
    const raw = isObject(error.metadata) ? innerRawMessage(error.metadata.raw) : undefined;
    if (raw !== undefined) return raw;
    const message = textOf(error.message);
    if (message !== undefined) return message;
  }
  return textOf(parsed.message);
}

export function parseApiError(message: string): ParsedApiError {
  const framed = /^API error \(([^)]+)\): ([\s\S]*)$/.exec(message);
  const detail = jsonMessage(framed ? (framed[2] ?? "") : message);
  if (detail !== undefined) return { titleKey: "promptResult.error.apiError", detail };
  if (message.includes("API error")) {
    const status = /API error \(([^)]+)\)/.exec(message)?.[1] ?? "Error";
    return { titleKey: "promptResult.error.apiErrorWithStatus", detail: API_REQUEST_FAILED_KEY, statusCode: status };
  }
  return {
    titleKey: "promptResult.error.somethingWentWrong",
    detail: truncateText(message, DETAIL_LIMIT),
  };
}
