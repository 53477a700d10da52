// OpenRouter's catalogue for page tests: the page's configured origin set to a
// loopback address, and fetch answering from the test's routes. Every URL the
// page asked for is kept in `requested`.
import { vi } from "vitest";

export const TEST_OPENROUTER_ORIGIN = "http://127.0.0.1:9";

export type Route = { status?: number; body: unknown } | (() => Promise<never>);

export function serveCatalogue(routes: Record<string, Route>) {
  const requested: string[] = [];
  window.__MORVANTIX_API_ORIGINS__ = Object.freeze({ openrouter: TEST_OPENROUTER_ORIGIN });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL) => {
      const url = String(input);
      requested.push(url);
      const route = routes[url.slice(TEST_OPENROUTER_ORIGIN.length)];
      if (!route) return new Response("not found", { status: 404 });
      if (typeof route === "function") return route();
      const text = typeof route.body === "string" ? route.body : JSON.stringify(route.body);
      return new Response(text, { status: route.status ?? 200, headers: { "Content-Type": "application/json" } });
    }),
  );
  return { requested };
}
