import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../query-client.ts";
import { serveCatalogue, TEST_OPENROUTER_ORIGIN } from "../testing/catalogue-double.ts";
import { core } from "../testing/fake-core.ts";
import { serveKeyring, type Secrets } from "../testing/memory-keyring.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { getApiKey, removeApiKey, setApiKey } = await import("../settings/api-keys.ts");
const { useApiKey } = await import("../hooks/useApiKey.ts");
const { useConfiguredProviders } = await import("../hooks/useConfiguredProviders.ts");
const { OPENAI_MODELS } = await import("./model-options.ts");
const { fetchModelEndpoints, fetchOpenRouterModels, modelEndpointsPath } = await import("./openrouter-catalogue.ts");
const { useOpenRouterModels } = await import("./useOpenRouterModels.ts");
const { useModelEndpoints } = await import("./useModelEndpoints.ts");
const { useDefaultModel } = await import("./useDefaultModel.ts");
const { useAvailableModels } = await import("./useAvailableModels.ts");

const model = (id: string, name: string, input = ["text"], output = ["text"]) => ({
  id,
  name,
  architecture: { input_modalities: input, output_modalities: output },
});

const catalogue = {
  data: [
    model("z-ai/glm", "Zeta GLM"),
    model("openai/gpt-image", "GPT Image", ["image", "text"], ["image"]),
    model("x/vision", "Élan Vision", ["image", "text"], ["text"]),
    model("a/alpha", "alpha"),
    { id: "broken/no-arch", name: "No architecture" },
    model("openrouter/auto", "Auto Router"),
  ],
};

const openAiNames = OPENAI_MODELS.map((m) => m.name);
const openRouterNames = ["openrouter/auto", "a/alpha", "openrouter/auto", "x/vision", "z-ai/glm"];

let client: QueryClient;

// The window's real cache, without the retries' waiting.
function renderWithCache<T>(hook: () => T) {
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  client.setDefaultOptions({ ...client.getDefaultOptions(), queries: { ...client.getDefaultOptions().queries, retry: false } });
  return renderHook(hook, { wrapper });
}

const keys = (openai: string | null, openrouter: string | null): Secrets => ({
  ...(openai === null ? {} : { "openai/morvantix": openai }),
  ...(openrouter === null ? {} : { "openrouter/morvantix": openrouter }),
});

beforeEach(() => {
  core.reset();
  client = createQueryClient();
});

afterEach(() => {
  client.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__MORVANTIX_API_ORIGINS__;
});

describe("API keys", () => {
  it("reads a key, and counts a missing or unreadable entry as none", async () => {
    serveKeyring(keys(" sk-spaced ", null));
    await expect(getApiKey("openai")).resolves.toBe(" sk-spaced ");
    await expect(getApiKey("openrouter")).resolves.toBeNull();
    serveKeyring({}, { get: "Secret Service is not running" });
    await expect(getApiKey("openai")).resolves.toBeNull();
  });

  it("stores and deletes exactly the entry of the provider", async () => {
    const secrets = serveKeyring();
    await setApiKey({ provider: "openrouter", apiKey: "  sk-or-1  " });
    expect(secrets).toEqual({ "openrouter/morvantix": "  sk-or-1  " });
    await removeApiKey("openrouter");
    expect(secrets).toEqual({});
  });

  it("logs a refused save without the key and fails with the store's error", async () => {
    serveKeyring({}, { set: "collection is locked" });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await expect(setApiKey({ provider: "openai", apiKey: "sk-secret" })).rejects.toBe("collection is locked");
    expect(error).toHaveBeenCalledWith("Error saving API Key", "collection is locked");
    expect(JSON.stringify(error.mock.calls)).not.toContain("sk-secret");
  });

  it("useApiKey puts a saved key and a deletion into the cache, and keeps the key when the store refuses", async () => {
    const secrets = serveKeyring(keys("sk-old", null));
    const { result } = renderWithCache(() => ({ key: useApiKey({ provider: "openai" }), providers: useConfiguredProviders() }));
    await waitFor(() => expect(result.current.key.apiKey).toBe("sk-old"));

    await act(() => result.current.key.saveApiKey("sk-new"));
    await waitFor(() => expect(result.current.key.apiKey).toBe("sk-new"));
    expect(secrets["openai/morvantix"]).toBe("sk-new");

    serveKeyring(secrets, { delete: "refused", set: "refused" });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await act(() => expect(result.current.key.deleteApiKey()).rejects.toBe("refused"));
    await act(() => expect(result.current.key.saveApiKey("sk-other")).rejects.toBe("refused"));
    expect(result.current.key.apiKey).toBe("sk-new");

    serveKeyring(secrets);
    await act(() => result.current.key.deleteApiKey());
    await waitFor(() => expect(result.current.key.apiKey).toBeNull());
    expect(result.current.providers.hasOpenAI).toBe(false);
  });

  it.each([
    ["no entry", keys(null, null), []],
    ["an empty stored key", keys("", null), []],
    ["only OpenRouter", keys(null, "sk-or"), ["openrouter"]],
    ["both, always OpenAI first", keys("sk", "sk-or"), ["openai", "openrouter"]],
  ])("useConfiguredProviders with %s", async (_case, secrets, configured) => {
    serveKeyring(secrets);
    const { result } = renderWithCache(useConfiguredProviders);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current).toEqual({
      configuredProviders: configured,
      hasOpenAI: configured.includes("openai"),
      hasOpenRouter: configured.includes("openrouter"),
      hasAnyApiKey: configured.length > 0,
      isLoading: false,
    });
  });
});

describe("OpenRouter catalogue", () => {
  it("keeps the text models, sorted by the page's locale, after the Auto entry", async () => {
    const { requested } = serveCatalogue({ "/api/v1/models": { body: catalogue } });
    const models = await fetchOpenRouterModels();
    expect(requested).toEqual([`${TEST_OPENROUTER_ORIGIN}/api/v1/models`]);
    expect(models.map((m) => m.name)).toEqual(openRouterNames);
    expect(models[0]).toEqual({ label: "Auto (recommended)", name: "openrouter/auto", provider: "openrouter" });
    expect(models[3]).toEqual({ label: "Élan Vision", name: "x/vision", provider: "openrouter" });
  });

  it.each([
    ["a failing status", { "/api/v1/models": { status: 503, body: "busy" } }, "Failed to fetch OpenRouter models"],
    ["a body that is not JSON", { "/api/v1/models": { body: "<html>" } }, /JSON/],
    ["a network failure", { "/api/v1/models": () => Promise.reject(new TypeError("Failed to fetch")) }, "Failed to fetch"],
  ])("fails on %s", async (_case, routes, error) => {
    serveCatalogue(routes);
    await expect(fetchOpenRouterModels()).rejects.toThrow(error);
  });

  it("fetches nothing while the page has no configured origin", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    await expect(fetchOpenRouterModels()).rejects.toThrow("not configured");
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ["openrouter/auto", "/api/v1/models/openrouter/auto/endpoints"],
    ["a/b/c", "/api/v1/models/a/b/endpoints"],
    ["meta-llama/llama-3:free", "/api/v1/models/meta-llama/llama-3%3Afree/endpoints"],
    ["x/y?z=1#top", "/api/v1/models/x/y%3Fz%3D1%23top/endpoints"],
    ["a b/c%2Fd", "/api/v1/models/a%20b/c%252Fd/endpoints"],
    ["gpt-5.2", null],
    ["/auto", null],
    ["openrouter/", null],
    ["../admin", null],
    ["a/..", null],
    ["a/.", null],
  ])("the endpoints of %j come from %s", (id, path) => {
    expect(modelEndpointsPath(id)).toBe(path);
  });

  it("maps and sorts the endpoints, and reads an answer without data as none", async () => {
    const endpoints = [
      { provider_name: "Together", tag: "together", quantization: "fp8", context_length: 8192, uptime: 99 },
      { provider_name: "azure", tag: "azure", context_length: 4096 },
    ];
    serveCatalogue({
      "/api/v1/models/a/b/endpoints": { body: { data: { endpoints } } },
      "/api/v1/models/a/none/endpoints": { body: {} },
      "/api/v1/models/a/gone/endpoints": { status: 404, body: {} },
    });
    await expect(fetchModelEndpoints("a/b")).resolves.toEqual([
      { provider_name: "azure", tag: "azure", quantization: undefined, context_length: 4096 },
      { provider_name: "Together", tag: "together", quantization: "fp8", context_length: 8192 },
    ]);
    await expect(fetchModelEndpoints("a/none")).resolves.toEqual([]);
    await expect(fetchModelEndpoints("a/gone")).rejects.toThrow("Failed to fetch endpoints: 404");
  });

  it.each([
    ["gpt-5.2", true],
    ["", true],
    ["a/b", false],
  ])("useModelEndpoints(%j, %s) stays idle", async (id, enabled) => {
    const { requested } = serveCatalogue({});
    const { result } = renderWithCache(() => useModelEndpoints(id, enabled));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(result.current.fetchStatus).toBe("idle");
    expect(result.current.data).toBeUndefined();
    expect(requested).toEqual([]);
  });

  it("keeps each query for its own time", async () => {
    serveKeyring(keys("sk", null));
    serveCatalogue({ "/api/v1/models": { body: catalogue }, "/api/v1/models/a/b/endpoints": { body: { data: { endpoints: [] } } } });
    const { result } = renderWithCache(() => ({
      key: useApiKey({ provider: "openai" }),
      models: useOpenRouterModels(),
      endpoints: useModelEndpoints("a/b", true),
    }));
    await waitFor(() => expect([result.current.key.isLoading, result.current.models.isSuccess, result.current.endpoints.isSuccess]).toEqual([false, true, true]));
    const times = (queryKey: unknown[]) => {
      const query = client.getQueryCache().find({ queryKey, exact: true });
      return [query?.gcTime, (query?.options as { staleTime?: number }).staleTime];
    };
    expect([times(["apiKey", "openai"]), times(["openrouter-models"]), times(["model-endpoints", "a/b"])]).toEqual([
      [300_000, 0],
      [86_400_000, 3_600_000],
      [1_800_000, 300_000],
    ]);
  });
});

describe("default and available models", () => {
  type CatalogueState = "loaded" | "loading" | "failed";
  const routeFor = (state: CatalogueState) =>
    state === "loaded"
      ? { body: catalogue }
      : state === "failed"
        ? { status: 500, body: {} }
        : () => new Promise<never>(() => undefined);

  it.each<[string, Secrets, CatalogueState, string, string[]]>([
    ["no key", keys(null, null), "loaded", "gpt-5.2", []],
    ["only OpenAI", keys("sk", null), "loaded", "gpt-5.2", openAiNames],
    ["only OpenRouter, loaded", keys(null, "sk-or"), "loaded", "openrouter/auto", openRouterNames],
    ["only OpenRouter, failed", keys(null, "sk-or"), "failed", "gpt-5.2", []],
    ["both", keys("sk", "sk-or"), "loaded", "gpt-5.2", [...openAiNames, ...openRouterNames]],
    ["both, catalogue failed", keys("sk", "sk-or"), "failed", "gpt-5.2", openAiNames],
  ])("with %s", async (_case, secrets, state, defaultName, available) => {
    serveKeyring(secrets);
    serveCatalogue({ "/api/v1/models": routeFor(state) });
    const { result } = renderWithCache(() => ({ default: useDefaultModel(), available: useAvailableModels() }));
    await waitFor(() => expect([result.current.default.isLoading, result.current.available.isLoading]).toEqual([false, false]));
    expect(result.current.default.defaultModel.name).toBe(defaultName);
    expect(result.current.available.models.map((m) => m.name)).toEqual(available);
  });

  it("waits for the catalogue only where it decides", async () => {
    serveCatalogue({ "/api/v1/models": routeFor("loading") });
    serveKeyring(keys("sk", null));
    const openAi = renderWithCache(() => ({ default: useDefaultModel(), available: useAvailableModels() }));
    await waitFor(() => expect(openAi.result.current.default.isLoading).toBe(false));
    // The list still counts as loading: the catalogue is fetched for every user.
    expect(openAi.result.current.available.isLoading).toBe(true);
    openAi.unmount();

    client = createQueryClient();
    serveKeyring(keys(null, "sk-or"));
    const openRouter = renderWithCache(() => ({ default: useDefaultModel(), providers: useConfiguredProviders() }));
    await waitFor(() => expect(openRouter.result.current.providers.hasOpenRouter).toBe(true));
    expect(openRouter.result.current.default).toEqual({ defaultModel: OPENAI_MODELS[0], isLoading: true });
  });
});
