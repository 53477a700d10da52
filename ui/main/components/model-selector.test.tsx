import "@testing-library/jest-dom/vitest";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import type { ModelOption } from "../../shared/models/model-options.ts";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveCatalogue, type Route } from "../../shared/testing/catalogue-double.ts";
import { core } from "../../shared/testing/fake-core.ts";
import { serveKeyring, type Secrets } from "../../shared/testing/memory-keyring.ts";
import { standInForLayout } from "../../shared/testing/jsdom-layout.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { ModelSelector, isOpenModelsKey } = await import("./ModelSelector.tsx");

const model = (id: string, name: string) => ({ id, name, architecture: { input_modalities: ["text"], output_modalities: ["text"] } });
const catalogue = { data: [model("z-ai/glm-4", "Zeta GLM 4"), model("a/alpha", "Alpha One"), model("m/mini", "Mini Max")] };

const keys = (openai: string | null, openrouter: string | null): Secrets => ({
  ...(openai === null ? {} : { "openai/morvantix": openai }),
  ...(openrouter === null ? {} : { "openrouter/morvantix": openrouter }),
});

let client: QueryClient;

beforeAll(standInForLayout);

beforeEach(() => {
  core.reset();
  client = createQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } });
});
afterEach(() => {
  cleanup();
  client.clear();
  vi.unstubAllGlobals();
  delete window.__MORVANTIX_API_ORIGINS__;
});

function renderSelector(secrets: Secrets, { value = null as string | null, route = { body: catalogue } as Route } = {}) {
  serveKeyring(secrets);
  serveCatalogue({ "/api/v1/models": route });
  const changes: (ModelOption | null)[] = [];
  // What happened, in order; onAfterChange notes whether the list was still open.
  const events: string[] = [];
  const afterChange = vi.fn(() => events.push(`after, list ${trigger().getAttribute("aria-expanded") === "true" ? "open" : "closed"}`));
  function Host() {
    const [chosen, setChosen] = useState<string | null>(value);
    return (
      <>
        <input aria-label="Prompt name" />
        <ModelSelector
          value={chosen}
          onChange={(next) => {
            changes.push(next);
            events.push("change");
            setChosen(next?.name ?? null);
          }}
          onAfterChange={afterChange}
        />
      </>
    );
  }
  render(
    <QueryClientProvider client={client}>
      <Host />
    </QueryClientProvider>,
  );
  return { changes, events, afterChange };
}

const trigger = () => screen.getByRole("combobox");
const items = () => screen.queryAllByRole("option").map((option) => option.textContent);
const headings = () => [...document.querySelectorAll("[cmdk-group-heading]")].map((heading) => heading.textContent);
const search = (text: string) => userEvent.type(screen.getByPlaceholderText("Search models..."), text);

async function openList() {
  await userEvent.click(trigger());
  await screen.findByPlaceholderText("Search models...");
}

describe("ModelSelector", () => {
  it("with no key lists nothing and asks for a key", async () => {
    renderSelector({});
    expect(trigger()).toHaveTextContent("Select model...");
    expect(trigger()).toHaveAttribute("aria-expanded", "false");
    await openList();
    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(items()).toEqual([]);
    screen.getByText("No model found.");
    screen.getByText("Add an API key in Settings to see models");
  });

  it("with only an OpenRouter key lists only its group, counted with the Auto entry, and still names an OpenAI value", async () => {
    renderSelector(keys(null, "sk-or"), { value: "gpt-5" });
    await waitFor(() => expect(trigger()).toHaveTextContent("GPT-5"));
    within(trigger()).getByRole("img", { name: "OpenAI Logo" });
    await openList();
    await waitFor(() => expect(headings()).toEqual(["OpenRouter(4)"]));
    expect(items()).toEqual(["Auto (recommended)", "Alpha One", "Mini Max", "Zeta GLM 4"]);
  });

  it("shows a spinner in the OpenRouter heading while the catalogue loads, and an empty group when it failed", async () => {
    let fail!: () => void;
    const pending = new Promise<never>((_resolve, reject) => (fail = () => reject(new TypeError("Failed to fetch"))));
    renderSelector(keys("sk", "sk-or"), { route: () => pending });
    await openList();
    await waitFor(() => expect(headings()).toEqual(["OpenAI", "OpenRouter"]));
    expect(document.querySelector("[cmdk-group-heading] .animate-spin")).not.toBeNull();
    expect(items()).toHaveLength(6);
    await act(async () => fail());
    await waitFor(() => expect(document.querySelector("[cmdk-group-heading] .animate-spin")).toBeNull());
    expect(headings()).toEqual(["OpenAI", "OpenRouter"]);
    expect(items()).toHaveLength(6);
  });

  it.each([
    ["nano", ["GPT-5 nano"]],
    ["gpt-5-mini", ["GPT-5 mini"]],
    ["zglm", ["Zeta GLM 4"]],
    ["ALPHA", ["Alpha One"]],
    ["a/alpha", ["Alpha One"]],
  ])("searching %j leaves %j", async (text, left) => {
    renderSelector(keys("sk", "sk-or"));
    await openList();
    await waitFor(() => expect(items()).toHaveLength(10));
    await search(text);
    await waitFor(() => expect(items()).toEqual(left));
  });

  it("ranks the best match first, across the groups", async () => {
    renderSelector(keys("sk", "sk-or"));
    await openList();
    await waitFor(() => expect(items()).toHaveLength(10));
    await search("mini");
    await waitFor(() => expect(items()[0]).toBe("Mini Max"));
    expect(items()).toContain("GPT-5 mini");
    // The heading counts what the search leaves of the group.
    expect(headings()[0]).toBe("OpenRouter(1)");
    await userEvent.clear(screen.getByPlaceholderText("Search models..."));
    await waitFor(() => expect(headings()).toEqual(["OpenAI", "OpenRouter(4)"]));
  });

  it("shows No model found. without the key hint when nothing matches", async () => {
    renderSelector(keys("sk", null));
    await openList();
    await search("qqqq");
    await waitFor(() => expect(items()).toEqual([]));
    screen.getByText("No model found.");
    expect(screen.queryByText("Add an API key in Settings to see models")).toBeNull();
  });

  it("reports the chosen model, reports none for the chosen one again, closes, then runs onAfterChange on the next turn", async () => {
    const { changes, events, afterChange } = renderSelector(keys("sk", "sk-or"));
    await openList();
    await waitFor(() => expect(items()).toHaveLength(10));
    await search("alpha");
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(trigger()).toHaveAttribute("aria-expanded", "false"));
    expect(changes[0]).toEqual({ label: "Alpha One", name: "a/alpha", provider: "openrouter" });
    await waitFor(() => expect(afterChange).toHaveBeenCalledOnce());
    expect(events).toEqual(["change", "after, list closed"]);
    expect(trigger()).toHaveTextContent("Alpha One");
    within(trigger()).getByRole("img", { name: "OpenRouter Logo" });

    await openList();
    const option = screen.getByRole("option", { name: "Alpha One" });
    expect(option.querySelector("svg")).not.toBeNull(); // the check mark
    expect(screen.getByRole("option", { name: "GPT-5" }).querySelector("svg")).toBeNull();
    await userEvent.click(option);
    expect(changes).toHaveLength(2);
    expect(changes[1]).toBeNull();
    await waitFor(() => expect(trigger()).toHaveTextContent("Select model..."));
  });

  it("opens on Control+Shift+7 pressed in a text field, and suppresses the key's own action", async () => {
    renderSelector(keys("sk", null));
    screen.getByRole("textbox", { name: "Prompt name" }).focus();
    const event = new KeyboardEvent("keydown", { key: "/", code: "Digit7", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    act(() => {
      screen.getByRole("textbox", { name: "Prompt name" }).dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    await screen.findByPlaceholderText("Search models...");
    fireEvent.keyDown(screen.getByPlaceholderText("Search models..."), { key: "Escape" });
    await waitFor(() => expect(trigger()).toHaveAttribute("aria-expanded", "false"));
  });

  it.each([
    ["Control, Shift and the 7 of the digit row", { ctrlKey: true, shiftKey: true, key: "&", code: "Digit7" }, true],
    ["Control, Shift and a key typing 7", { ctrlKey: true, shiftKey: true, key: "7", code: "KeyQ" }, true],
    ["the system key in place of Control", { metaKey: true, shiftKey: true, key: "7", code: "Digit7" }, true],
    ["without Shift", { ctrlKey: true, key: "7", code: "Digit7" }, false],
    ["without Control", { shiftKey: true, key: "/", code: "Digit7" }, false],
    ["another digit", { ctrlKey: true, shiftKey: true, key: "8", code: "Digit8" }, false],
  ])("%s: opens %s", (_case, event, opens) => {
    expect(isOpenModelsKey({ ctrlKey: false, metaKey: false, shiftKey: false, ...event })).toBe(opens);
  });
});
