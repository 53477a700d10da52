import "@testing-library/jest-dom/vitest";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../shared/i18n/i18n.ts";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveCatalogue, type Route } from "../../shared/testing/catalogue-double.ts";
import { core } from "../../shared/testing/fake-core.ts";
import { serveKeyring, type Secrets } from "../../shared/testing/memory-keyring.ts";
import { standInForLayout } from "../../shared/testing/jsdom-layout.ts";
import { promptRow } from "../../shared/testing/prompt-rows.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { PromptsPage } = await import("./PromptsPage.tsx");
const { Toaster } = await import("../../shared/ui/Toaster.tsx");
const { toast } = await import("../../shared/toast.ts");

const row = (id: string, name: string, order: number, provider: string, model: string) =>
  promptRow(id, { name, prompt: "Fix: {{input}}", order, provider, model, created_at: order, updated_at: order });

const catalogue = { data: [{ id: "anthropic/claude", name: "Claude", architecture: { input_modalities: ["text"], output_modalities: ["text"] } }] };

// The prompts table as the core's SQL service answers it; a DELETE is refused
// while `refuseDelete` holds a text.
let table: ReturnType<typeof row>[];
let refuseDelete: string | undefined;
let client: QueryClient;

function serveTable() {
  const previous = core.script;
  core.script = (cmd, args) => {
    const query = String(args.query ?? "");
    const values = (args.values ?? []) as unknown[];
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    if (cmd === "plugin:sql|select" && query.includes("WHERE id = $1")) return table.filter((r) => r.id === values[0]);
    if (cmd === "plugin:sql|select") return [...table].sort((a, b) => a.order - b.order);
    if (cmd === "plugin:sql|execute" && query.startsWith("DELETE")) {
      if (refuseDelete) throw refuseDelete;
      table = table.filter((r) => r.id !== values[0]);
    }
    if (cmd === "plugin:sql|execute" && query.startsWith("UPDATE prompts SET name")) {
      const id = values[17];
      table = table.map((r) => (r.id === id ? { ...r, name: values[0] as string, provider: values[4] as string, model: values[5] as string } : r));
    }
    if (cmd === "plugin:sql|execute") return { rowsAffected: 1, lastInsertId: null };
    if (cmd === "plugin:macos-permissions|check_accessibility_permission") return true;
    return previous(cmd, args);
  };
}

function renderPage(secrets: Secrets, route: Route = { body: catalogue }) {
  serveKeyring(secrets);
  serveTable();
  serveCatalogue({ "/api/v1/models": route });
  render(
    <QueryClientProvider client={client}>
      <PromptsPage />
      <Toaster theme="light" />
    </QueryClientProvider>,
  );
}

const rowOf = (name: string) => screen.getAllByTestId("prompt-row").find((item) => item.textContent?.includes(name))!;
const names = () => screen.queryAllByTestId("prompt-row").map((item) => item.textContent);
const toastText = (text: string) => screen.findByText(text, {}, { timeout: 3000 });

beforeAll(standInForLayout);

beforeEach(() => {
  core.reset();
  table = [row("a", "Shout", 0, "openai", "gpt-5-nano"), row("b", "Whisper", 1, "openai", "gpt-5-nano")];
  refuseDelete = undefined;
  client = createQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  toast.dismiss();
  cleanup();
  client.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__MORVANTIX_API_ORIGINS__;
});

describe("PromptsPage: deleting", () => {
  it("toasts the deleted prompt's name once the database has removed it", async () => {
    renderPage({ "openai/morvantix": "sk" });
    await waitFor(() => expect(names()).toHaveLength(2));
    await userEvent.click(within(rowOf("Shout")).getByRole("button", { name: "Delete" }));
    // The name is isolated, so that its own writing direction turns nothing of the sentence.
    await toastText("Deleted prompt: \u2068Shout\u2069");
    expect(table.map((r) => r.name)).toEqual(["Whisper"]);
    expect(names()).toEqual([expect.stringContaining("Whisper")]);
  });

  it("a refused delete shows the error, never the success, and the row comes back", async () => {
    renderPage({ "openai/morvantix": "sk" });
    await waitFor(() => expect(names()).toHaveLength(2));
    refuseDelete = "database is locked";
    await userEvent.click(within(rowOf("Shout")).getByRole("button", { name: "Delete" }));
    await toastText("Error");
    expect(screen.getByText("\u2068Shout\u2069", { selector: "[data-sonner-toast] *" })).toBeInTheDocument();
    expect(screen.queryByText(/Deleted prompt/)).toBeNull();
    await waitFor(() => expect(names()).toHaveLength(2));
    expect(table).toHaveLength(2);
  });
});

describe("PromptsPage: the move buttons", () => {
  afterEach(() => i18n.changeLanguage("en"));

  it.each([
    ["en", "Move up", "Move down"],
    ["de", "Nach oben verschieben", "Nach unten verschieben"],
  ])("are named for screen readers in %s, the first row's up and the last row's down disabled", async (language, up, down) => {
    await i18n.changeLanguage(language);
    renderPage({ "openai/morvantix": "sk" });
    await waitFor(() => expect(names()).toHaveLength(2));
    expect(within(rowOf("Shout")).getByRole("button", { name: up })).toBeDisabled();
    expect(within(rowOf("Shout")).getByRole("button", { name: down })).toBeEnabled();
    expect(within(rowOf("Whisper")).getByRole("button", { name: up })).toBeEnabled();
    expect(within(rowOf("Whisper")).getByRole("button", { name: down })).toBeDisabled();
  });
});

describe("PromptForm: the stored model", () => {
  it.each([
    {
      case: "an OpenAI prompt while only an OpenRouter key is stored is saved with the default model and the warning",
      secrets: { "openrouter/morvantix": "sk-or" } as Secrets,
      route: { body: catalogue } as Route,
      stored: ["openai", "gpt-5-nano"],
      warning: 'Model "gpt-5-nano" is not available. Using Auto (recommended) instead.',
      saved: ["openrouter", "openrouter/auto"],
    },
    {
      case: "an OpenRouter prompt while the catalogue cannot be read keeps its model, without a warning",
      secrets: { "openrouter/morvantix": "sk-or" } as Secrets,
      route: { status: 500, body: "down" } as Route,
      stored: ["openrouter", "anthropic/claude"],
      warning: null,
      saved: ["openrouter", "anthropic/claude"],
    },
    {
      case: "a reachable model is kept, without a warning",
      secrets: { "openai/morvantix": "sk" } as Secrets,
      route: { body: catalogue } as Route,
      stored: ["openai", "gpt-5-nano"],
      warning: null,
      saved: ["openai", "gpt-5-nano"],
    },
  ])("editing only the name: $case", async ({ secrets, route, stored, warning, saved }) => {
    table[0] = { ...table[0]!, provider: stored[0]!, model: stored[1]! };
    renderPage(secrets, route);
    await waitFor(() => expect(names()).toHaveLength(2));
    await userEvent.click(rowOf("Shout"));
    const dialog = await screen.findByRole("dialog", { name: "Edit Prompt" });
    // The keys and the catalogue have settled: the default model follows them.
    await waitFor(() => expect(client.isFetching()).toBe(0));
    await userEvent.clear(within(dialog).getByLabelText("Name"));
    await userEvent.type(within(dialog).getByLabelText("Name"), "Louder");
    await userEvent.click(within(dialog).getByRole("button", { name: "Update Prompt" }));
    await toastText("Successfully updated the prompt.");
    expect(table[0]).toMatchObject({ name: "Louder", provider: saved[0], model: saved[1] });
    if (warning) expect(screen.getByText(warning)).toBeInTheDocument();
    else expect(screen.queryByText(/is not available/)).toBeNull();
  });
});

describe("PromptForm: a refused submit", () => {
  it("says so at the button and brings the first field in error into view with the focus", async () => {
    renderPage({ "openai/morvantix": "sk" });
    await waitFor(() => expect(names()).toHaveLength(2));
    await userEvent.click(screen.getByRole("button", { name: "Add Prompt" }));
    const dialog = await screen.findByRole("dialog", { name: "Create a new Prompt" });
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    await userEvent.clear(within(dialog).getByLabelText("Name"));
    await userEvent.type(within(dialog).getByLabelText("Name"), "Kept");
    await userEvent.click(within(dialog).getByRole("button", { name: "Create Prompt" }));

    const refused = await within(dialog).findByText("Check the fields marked above.");
    expect(within(dialog).getByRole("button", { name: "Create Prompt" })).toHaveAccessibleDescription("Check the fields marked above.");
    expect(refused).toHaveAttribute("role", "alert");
    // The name passed; the empty template is the first field in error.
    expect(within(dialog).getByText("Prompt cannot be empty")).toBeInTheDocument();
    expect(document.activeElement).toBe(within(dialog).getByLabelText("Prompt"));
    expect(scrolled.mock.contexts.at(-1)).toBe(within(dialog).getByLabelText("Prompt"));
    expect(table).toHaveLength(2);

    // The messages follow a change of language.
    await act(() => i18n.changeLanguage("de"));
    await within(dialog).findByText("Der Prompt darf nicht leer sein");
    expect(within(dialog).getByText("Prüfe die oben markierten Felder.")).toBeInTheDocument();
    await act(() => i18n.changeLanguage("en"));
    await within(dialog).findByText("Prompt cannot be empty");

    await userEvent.type(within(dialog).getByLabelText("Prompt"), "Fix: {{{{input}}");
    await waitFor(() => expect(within(dialog).queryByText("Check the fields marked above.")).toBeNull());
  });

  it("names the model picker by its label and the model it shows", async () => {
    renderPage({ "openai/morvantix": "sk" });
    await waitFor(() => expect(names()).toHaveLength(2));
    await userEvent.click(screen.getByRole("button", { name: "Add Prompt" }));
    const dialog = await screen.findByRole("dialog", { name: "Create a new Prompt" });
    await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Model GPT-5.2" })).toBeInTheDocument());
  });
});
