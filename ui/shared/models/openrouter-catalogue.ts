// OpenRouter's public model catalogue, fetched by the page without a key from
// the OpenRouter origin of the program's configuration (the same origin the
// content-security policy admits for connections).
import { OPENROUTER_AUTO_MODEL, type ModelOption } from "./model-options.ts";

declare global {
  interface Window {
    __MORVANTIX_API_ORIGINS__?: Readonly<{ openrouter: string }>;
  }
}

// One upstream endpoint (hosting provider) of an OpenRouter model.
export interface ModelEndpoint {
  provider_name: string;
  tag: string;
  quantization?: string;
  context_length: number;
}

// The core places the configured origin in every page before its scripts run.
export function openRouterOrigin(): string {
  const origin = typeof window === "undefined" ? undefined : window.__MORVANTIX_API_ORIGINS__?.openrouter;
  if (!origin) throw new Error("The OpenRouter origin is not configured for this page");
  return origin;
}

function hasText(modalities: unknown): boolean {
  return Array.isArray(modalities) && modalities.includes("text");
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

async function getJson(path: string, failure: (response: Response) => string): Promise<unknown> {
  const response = await fetch(openRouterOrigin() + path);
  if (!response.ok) throw new Error(failure(response));
  return response.json();
}

// The models that read and write text, by name, led by the Auto entry (which
// is not taken out of the sorted part when the catalogue lists it too).
export async function fetchOpenRouterModels(): Promise<ModelOption[]> {
  const body = (await getJson("/api/v1/models", () => "Failed to fetch OpenRouter models")) as { data?: unknown };
  const listed = Array.isArray(body?.data) ? (body.data as Record<string, unknown>[]) : [];
  const models = listed
    .filter((model) => {
      const architecture = model?.architecture as Record<string, unknown> | undefined;
      return hasText(architecture?.input_modalities) && hasText(architecture?.output_modalities);
    })
    .map((model): ModelOption => ({ label: String(model.name), name: String(model.id), provider: "openrouter" }))
    .sort((a, b) => byLocale(a.label, b.label));
  return [OPENROUTER_AUTO_MODEL, ...models];
}

// The catalogue path of a model's endpoints, from the first two pieces of its
// id, each URL-encoded so that an id cannot change the path; null when the id
// names no author and slug. Dot segments are refused as well: URLs resolve
// them even when encoded.
export function modelEndpointsPath(modelId: string): string | null {
  const [author = "", slug = ""] = modelId.split("/");
  const usable = (piece: string) => piece !== "" && piece !== "." && piece !== "..";
  if (!usable(author) || !usable(slug)) return null;
  return `/api/v1/models/${encodeURIComponent(author)}/${encodeURIComponent(slug)}/endpoints`;
}

export async function fetchModelEndpoints(modelId: string): Promise<ModelEndpoint[]> {
  const path = modelEndpointsPath(modelId);
  if (path === null) return [];
  const body = (await getJson(path, (response) => `Failed to fetch endpoints: ${response.status}`)) as {
    data?: { endpoints?: unknown };
  };
  const listed = Array.isArray(body?.data?.endpoints) ? (body.data.endpoints as Record<string, unknown>[]) : [];
  return listed
    .map(
      (endpoint): ModelEndpoint => ({
        provider_name: endpoint.provider_name as string,
        tag: endpoint.tag as string,
        quantization: endpoint.quantization as string | undefined,
        context_length: endpoint.context_length as number,
      }),
    )
    .sort((a, b) => byLocale(String(a.provider_name), String(b.provider_name)));
}
