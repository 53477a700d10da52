// The text of a failure as the core or a store gave it (calls reject with plain text).
export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
