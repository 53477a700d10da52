// Typing into the main window's forms: every key lands, however fast they
// come, and a key in the prompt form's template draws only the template and
// what shows it, not the rest of the form.
import "@testing-library/jest-dom/vitest";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../shared/query-client.ts";
import { serveCatalogue } from "../../shared/testing/catalogue-double.ts";
import { core } from "../../shared/testing/fake-core.ts";
import { standInForLayout } from "../../shared/testing/jsdom-layout.ts";
import { serveKeyring } from "../../shared/testing/memory-keyring.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

// The form's model selector, counted each time it is drawn.
const drawn = { modelSelector: 0 };
vi.mock("../components/ModelSelector.tsx", () => ({
  ModelSelector: () => {
    drawn.modelSelector += 1;
    return <div data-testid="model-selector" />;
  },
}));

await import("../../shared/i18n/i18n.ts");
const { TooltipProvider } = await import("../../shared/ui/Tooltip.tsx");
const { PromptForm } = await import("./PromptForm.tsx");
const { FeedbackForm } = await import("../settings/HelpSection.tsx");

let client: QueryClient;
beforeAll(standInForLayout);
beforeEach(() => {
  core.reset();
  serveKeyring({ "openai/morvantix": "sk" });
  serveCatalogue({ "/api/v1/models": { body: { data: [] } } });
  const previous = core.script;
  core.script = (cmd, args) => (cmd === "plugin:sql|select" ? [] : previous(cmd, args));
  client = createQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } });
  drawn.modelSelector = 0;
});
afterEach(cleanup);

const show = (form: React.ReactNode) =>
  render(
    <QueryClientProvider client={client}>
      <TooltipProvider delayDuration={300}>{form}</TooltipProvider>
    </QueryClientProvider>,
  );

const typed = "Translate the following text into German and keep its tone and names.";

// One input event per key, each on the text the field holds after the keys before it, with no pause between.
function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  for (const char of text) fireEvent.change(field, { target: { value: field.value + char } });
}

describe("typing into the main window's forms", () => {
  it("keeps every key of the prompt template and draws the rest of the form once, not per key", async () => {
    show(<PromptForm />);
    const template = (await screen.findByLabelText("Prompt")) as HTMLTextAreaElement;
    await act(async () => undefined);
    const before = drawn.modelSelector;
    typeInto(template, typed);
    expect(template.value).toBe(typed);
    expect(drawn.modelSelector - before).toBeLessThanOrEqual(1);
    // What shows the template follows it: the text about the input variable.
    typeInto(template, " {{input}}");
    expect(template.value).toBe(`${typed} {{input}}`);
    expect(screen.getByText(/will be replaced/i)).toBeInTheDocument();
  });

  it.each([
    ["the prompt's name", () => show(<PromptForm />), "Name", typed],
    ["the feedback message", () => show(<FeedbackForm />), "Message", typed],
    ["the feedback e-mail address", () => show(<FeedbackForm />), "Email (optional)", "someone.typing.fast@example.com"],
  ])("keeps every key of %s", async (_name, open, label, text) => {
    open();
    const field = (await screen.findByLabelText(label)) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    typeInto(field, text);
    expect(field.value).toBe(text);
  });
});
