// When a streamed run fails, whether the run is repeated as a one-shot request.
export const FALLBACK_NOTICE = "Streaming was unavailable. Switched to standard response.";

export function shouldFallBack(message: string): boolean {
  if (message.includes("cancelled")) return false;
  return message.includes("403") || message.toLowerCase().includes("stream");
}
