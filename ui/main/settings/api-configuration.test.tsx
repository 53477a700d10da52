import "@testing-library/jest-dom/vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveDocuments, type Documents } from "../../shared/stores/testing/memory-documents.ts";
import { core } from "../../shared/testing/fake-core.ts";
import { serveKeyring, type KeyringFailures, type Secrets } from "../../shared/testing/memory-keyring.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { ApiConfigurationSection } = await import("./ApiConfigurationSection.tsx");
const { ApiKeyGuide } = await import("./ApiKeyGuide.tsx");
const { CompletionSoundRow } = await import("./CompletionSoundRow.tsx");
const { ProviderLogo } = await import("../../shared/ui/ProviderLogo.tsx");
const { Toaster } = await import("../../shared/ui/Toaster.tsx");

// The next call of a command waits until the test lets it through to the
// script (or fails it with a text).
function holdBack(command: string) {
  const previous = core.script;
  let release!: (failure?: string) => void;
  core.script = (cmd, args) => {
    if (cmd !== command) return previous(cmd, args);
    core.script = previous;
    return new Promise((resolve, reject) => {
      release = (failure) => (failure === undefined ? resolve(previous(cmd, args)) : reject(failure));
    });
  };
  return (failure?: string) => release(failure);
}

let secrets: Secrets;
let refusals: KeyringFailures;
let files: Documents;

function renderSection(keys: Secrets = {}) {
  Object.assign(secrets, keys);
  const client = createQueryClient();
  render(
    <QueryClientProvider client={client}>
      <ApiConfigurationSection />
      <CompletionSoundRow />
      <Toaster theme="light" />
    </QueryClientProvider>,
  );
}

const field = (name: "OpenAI" | "OpenRouter") => screen.getByLabelText(`API Key (${name})`) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name });
const tab = (name: string) => screen.getByRole("tab", { name: new RegExp(`${name}$`) });
const toastText = (text: string) => screen.findByText(text, {}, { timeout: 3000 });

beforeEach(() => {
  core.reset();
  secrets = {};
  refusals = {};
  files = serveDocuments({});
  serveKeyring(secrets, refusals);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("API configuration: the key fields", () => {
  it("saves the draft exactly as typed, and a refused save keeps the stored key and the draft", async () => {
    renderSection();
    await waitFor(() => expect(field("OpenAI")).toBeEnabled());
    expect(button("Save")).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();

    await userEvent.type(field("OpenAI"), "  sk-one ");
    await userEvent.click(button("Save"));
    await toastText("Successfully saved OpenAI API Key");
    expect(secrets["openai/morvantix"]).toBe("  sk-one ");
    expect(tab("OpenAI")).toHaveAttribute("data-configured", "true");
    expect(button("Delete")).toBeEnabled();

    refusals.set = "The credential store is locked";
    await userEvent.type(field("OpenAI"), "x");
    await userEvent.click(button("Save"));
    await toastText("Failed to save OpenAI API Key");
    expect(secrets["openai/morvantix"]).toBe("  sk-one ");
    expect(field("OpenAI").value).toBe("  sk-one x");
    expect(console.error).toHaveBeenCalledWith("Error saving API Key", "The credential store is locked");
  });

  it("shows Saving... and the saving toast while a save runs", async () => {
    renderSection();
    await waitFor(() => expect(field("OpenAI")).toBeEnabled());
    await userEvent.type(field("OpenAI"), "sk-two");
    const release = holdBack("plugin:keyring|set_password");
    await userEvent.click(button("Save"));
    await toastText("Saving OpenAI API Key...");
    expect(button("Saving...")).toBeDisabled();
    release();
    await toastText("Successfully saved OpenAI API Key");
    expect(secrets["openai/morvantix"]).toBe("sk-two");
    // Saved: nothing is left to save until the field changes.
    await waitFor(() => expect(button("Save")).toBeDisabled());
    await userEvent.type(field("OpenAI"), "3");
    expect(button("Save")).toBeEnabled();
  });

  it("saves with Enter in the key field, and not again while the field holds the stored key", async () => {
    renderSection({ "openai/morvantix": "sk-stored" });
    await waitFor(() => expect(field("OpenAI").value).toBe("sk-stored"));
    expect(button("Save")).toBeDisabled();
    await userEvent.type(field("OpenAI"), "{Enter}");
    expect(core.calls.filter((call) => call.cmd === "plugin:keyring|set_password")).toHaveLength(0);

    await userEvent.clear(field("OpenAI"));
    await userEvent.type(field("OpenAI"), "sk-new{Enter}");
    await toastText("Successfully saved OpenAI API Key");
    expect(secrets["openai/morvantix"]).toBe("sk-new");
    expect(core.calls.filter((call) => call.cmd === "plugin:keyring|set_password")).toHaveLength(1);
    await waitFor(() => expect(button("Save")).toBeDisabled());
  });

  it("deletes without asking: the toast reads the saving text until done, then the draft, Delete and the check mark go", async () => {
    renderSection({ "openrouter/morvantix": "sk-or-stored" });
    await userEvent.click(tab("OpenRouter"));
    await waitFor(() => expect(field("OpenRouter").value).toBe("sk-or-stored"));
    expect(tab("OpenRouter")).toHaveAttribute("data-configured", "true");

    const release = holdBack("plugin:keyring|delete_password");
    await userEvent.click(button("Delete"));
    await toastText("Saving OpenRouter API Key...");
    expect(button("Deleting...")).toBeDisabled();
    release();
    await toastText("Deleted OpenRouter API Key");
    expect(field("OpenRouter").value).toBe("");
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    expect(tab("OpenRouter")).not.toHaveAttribute("data-configured");
    expect(secrets).toEqual({});
  });

  it("keeps the key when the store refuses the delete", async () => {
    refusals.delete = "The credential store is locked";
    renderSection({ "openai/morvantix": "sk-kept" });
    await waitFor(() => expect(field("OpenAI").value).toBe("sk-kept"));
    await userEvent.click(button("Delete"));
    await toastText("Failed to delete OpenAI API Key");
    expect(field("OpenAI").value).toBe("sk-kept");
    expect(button("Delete")).toBeEnabled();
    expect(secrets["openai/morvantix"]).toBe("sk-kept");
  });

  it("masks each key until shown, keeps both drafts across tabs, and notes secure storage on the OpenRouter tab only", async () => {
    renderSection();
    await waitFor(() => expect(field("OpenAI")).toBeEnabled());
    expect(field("OpenAI")).toHaveAttribute("type", "password");
    expect(field("OpenAI")).toHaveAttribute("placeholder", "sk-...");
    await userEvent.click(button("Show"));
    expect(field("OpenAI")).toHaveAttribute("type", "text");
    await userEvent.type(field("OpenAI"), "typed-openai");
    expect(screen.queryByText("Your API keys are stored securely on your device.")).toBeNull();

    await userEvent.click(tab("OpenRouter"));
    expect(field("OpenRouter")).toHaveAttribute("type", "password");
    expect(field("OpenRouter")).toHaveAttribute("placeholder", "sk-or-...");
    screen.getByText("Your API keys are stored securely on your device.");
    await userEvent.type(field("OpenRouter"), "   ");
    expect(button("Save")).toBeEnabled(); // spaces only can be saved

    await userEvent.click(tab("OpenAI"));
    expect(field("OpenAI").value).toBe("typed-openai");
    await userEvent.click(button("Hide"));
    expect(field("OpenAI")).toHaveAttribute("type", "password");
    await userEvent.click(tab("OpenRouter"));
    expect(field("OpenRouter").value).toBe("   ");
  });
});

describe("API configuration: the streaming switch", () => {
  it("writes STREAMING_ENABLED and saves the file at once", async () => {
    renderSection();
    const streaming = screen.getByRole("switch", { name: "Toggle streaming responses" });
    await waitFor(() => expect(streaming).toBeEnabled());
    expect(streaming).toBeChecked();
    await userEvent.click(streaming);
    await waitFor(() => expect(streaming).not.toBeChecked());
    expect(files["settings.json"]?.STREAMING_ENABLED).toBe(false);
    const writes = core.calls.filter((call) => /^plugin:store\|(set|save)$/.test(call.cmd)).map((call) => call.cmd);
    expect(writes.slice(-2)).toEqual(["plugin:store|set", "plugin:store|save"]);
  });

  it("is disabled with Saving preference... while another switch of the page saves", async () => {
    renderSection();
    const streaming = screen.getByRole("switch", { name: "Toggle streaming responses" });
    await waitFor(() => expect(streaming).toBeEnabled());
    const release = holdBack("plugin:store|save");
    await userEvent.click(screen.getByRole("switch", { name: "Completion Sound" }));
    await waitFor(() => expect(streaming).toBeDisabled());
    screen.getByText("Saving preference...");
    release();
    await waitFor(() => expect(streaming).toBeEnabled());
    expect(screen.queryByText("Saving preference...")).toBeNull();
  });

  it.each([
    ["the error's own message", "disk full", "disk full"],
    ["the fixed text for an error without one", "", "Failed to update streaming preference. Please try again."],
  ])("shows %s after a failed update", async (_case, error, shown) => {
    renderSection();
    const streaming = screen.getByRole("switch", { name: "Toggle streaming responses" });
    await waitFor(() => expect(streaming).toBeEnabled());
    const release = holdBack("plugin:store|save");
    await userEvent.click(streaming);
    release(error);
    expect(await screen.findByRole("alert")).toHaveTextContent(shown);
    expect(streaming).toBeChecked();
  });
});

describe("ApiKeyGuide", () => {
  it.each([
    ["openai", "How to Get Your OpenAI API Key", ["https://platform.openai.com/signup", "https://platform.openai.com/api-keys"], "Keep track of your usage in the OpenAI dashboard."],
    ["openrouter", "How to Get Your OpenRouter API Key", ["https://openrouter.ai/", "https://openrouter.ai/keys"], "OpenRouter provides access to many models from different providers with a single API key."],
  ] as const)("opens the %s steps from its header, with two links for the default browser and the tip", async (provider, title, links, tip) => {
    render(<ApiKeyGuide provider={provider} />);
    const header = screen.getByRole("button", { name: title });
    expect(header).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByText("Follow these steps to create your API key:")).toBeNull();
    await userEvent.click(header);
    expect(header).toHaveAttribute("aria-expanded", "true");
    const steps = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(steps.map((step) => step.querySelector("span")?.textContent)).toEqual(["1", "2", "3"]);
    const anchors = screen.getAllByRole("link");
    expect(anchors.map((anchor) => [anchor.getAttribute("href"), anchor.getAttribute("target")])).toEqual(links.map((href) => [href, "_blank"]));
    expect(anchors.map((anchor) => anchor.textContent)).toEqual([provider === "openai" ? "Open OpenAI Platform" : "Open OpenRouter", "Manage API Keys"]);
    screen.getByText(tip);
    screen.getByText("Tip:");
    await userEvent.click(header);
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("starts open when asked", () => {
    render(<ApiKeyGuide provider="openai" defaultOpen />);
    screen.getByText("Paste your key above");
  });
});

describe("ProviderLogo", () => {
  it.each([
    ["openai", "OpenAI Logo"],
    ["openrouter", "OpenRouter Logo"],
  ])("draws the %s mark as a 16 px data image, inverted in the dark theme", (provider, alt) => {
    render(<ProviderLogo provider={provider} />);
    const image = screen.getByRole("img", { name: alt });
    expect(image.getAttribute("src")).toMatch(/^data:image\/svg\+xml,/);
    expect([image.getAttribute("width"), image.getAttribute("height")]).toEqual(["16", "16"]);
    expect(image.className).toContain("dark:invert");
  });

  it.each(["anthropic", "", "toString"])("draws nothing for %j", (provider) => {
    const { container } = render(<ProviderLogo provider={provider} />);
    expect(container).toBeEmptyDOMElement();
  });
});
