(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PromptDefaults, type Prompt } from "../shared/db/prompts-repository.ts";
import { serveCatalogue } from "../shared/testing/catalogue-double.ts";
import { core } from "../shared/testing/fake-core.ts";
import { standInForLayout } from "../shared/testing/jsdom-layout.ts";

// The views of the prompt window on their own, against the fake core.
vi.mock("../shared/ipc.ts", async () => (await import("../shared/testing/fake-core.ts")).ipcModule());

const i18n = (await import("../shared/i18n/i18n.ts")).default;
const { TooltipProvider } = await import("../shared/ui/Tooltip.tsx");
const { PromptInputView } = await import("./input/PromptInputView.tsx");
const { ModelSearch } = await import("./input/Searches.tsx");
const { ResultView } = await import("./result/ResultView.tsx");

const prompts: Prompt[] = [{ ...PromptDefaults, id: "a", name: "A" }];
let keys: Record<string, string>;

beforeAll(standInForLayout);
beforeEach(() => {
  core.reset();
  keys = { openai: "sk-test" };
  core.script = (cmd, args) => (cmd === "plugin:keyring|get_password" ? (keys[String(args.service)] ?? null) : null);
});
afterEach(async () => {
  cleanup();
  vi.unstubAllGlobals();
  await i18n.changeLanguage("en");
});

function show(view: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <TooltipProvider delayDuration={300}>{view}</TooltipProvider>
    </QueryClientProvider>,
  );
}

const nothing = () => undefined;
const inputProps = {
  manualInput: "",
  setManualInput: nothing,
  clipboardContext: "captured",
  contextSource: "selection",
  onClearContext: nothing,
  selectedPromptId: "a",
  setSelectedPromptId: nothing,
  prompts,
  selectedModel: null,
  selectedModelName: "GPT-5.2",
  onModelChange: nothing,
  onRun: nothing,
  resetAndHide: nothing,
  textareaRef: { current: null },
};
const resultProps = {
  isPending: false,
  isLoading: false,
  isStreaming: false,
  isGenerating: false,
  displayText: "one two",
  error: null,
  isCutShort: false,
  fallbackNotice: null,
  showDiff: true,
  diffMode: "inline",
  diffAlgorithm: "word",
  diffBaseText: "one three",
  onRegenerate: nothing,
  onPasteAndClose: nothing,
  onCopyAndClose: nothing,
  onClose: nothing,
  onToggleShowDiff: nothing,
  onDiffModeChange: nothing,
  onDiffAlgorithmChange: nothing,
  onFinalTextReady: nothing,
  isEditing: false,
  editDraftText: "",
  editedResult: null,
  showDiscardDialog: false,
  editTextareaRef: { current: null },
  onEditDraftChange: nothing,
  onEnterEditMode: nothing,
  onSaveEdit: nothing,
  onCancelEdit: nothing,
  onDiscardEdit: nothing,
  onKeepEditing: nothing,
};

const names = (role: string) => screen.getAllByRole(role).map((element) => element.getAttribute("aria-label") ?? "").filter((name) => name !== "");

describe("accessible names follow the language", () => {
  it.each([
    ["en", ["Previous prompt", "Next prompt", "Clear the captured text"], ["Edit", "Close"], ["Diff view", "Diff granularity"], ["Save edit", "Cancel edit"]],
    ["de", ["Vorheriger Prompt", "Nächster Prompt", "Erfassten Text entfernen"], ["Bearbeiten", "Schließen"], ["Unterschiedsansicht", "Vergleich nach"], ["Änderung speichern", "Änderung abbrechen"]],
  ])("%s", async (language, inputNames, resultNames, groups, editNames) => {
    await act(() => i18n.changeLanguage(language));
    const input = show(<PromptInputView {...inputProps} />);
    expect(names("button")).toEqual(expect.arrayContaining(inputNames));
    input.unmount();
    const result = show(<ResultView {...resultProps} />);
    expect(names("button")).toEqual(expect.arrayContaining(resultNames));
    expect(names("radiogroup")).toEqual(groups);
    result.rerender(
      <QueryClientProvider client={new QueryClient()}>
        <TooltipProvider delayDuration={300}>
          <ResultView {...resultProps} isEditing editDraftText="one two" />
        </TooltipProvider>
      </QueryClientProvider>,
    );
    expect(names("button")).toEqual(expect.arrayContaining(editNames));
  });

  it("the search's close button", async () => {
    await act(() => i18n.changeLanguage("de"));
    show(<PromptInputView {...inputProps} />);
    fireEvent.keyDown(window, { key: "P", ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole("button", { name: "Suche schließen" })).toBeTruthy();
  });
});

describe("the model search", () => {
  const openRouter = [
    { id: "openai/gpt-4o", name: "OpenAI: GPT-4o", architecture: { input_modalities: ["text"], output_modalities: ["text"] } },
    { id: "acme/opener", name: "Acme: Opener", architecture: { input_modalities: ["text"], output_modalities: ["text"] } },
  ];
  // What the user sees is the label; the id counts too, the provider's name does not.
  it.each([
    ["openai", ["OpenAI: GPT-4o"]],
    ["5 nano", ["GPT-5 nano"]],
    ["gpt-5-mini", ["GPT-5 mini"]],
    ["acme/op", ["Acme: Opener"]],
  ])("%j lists %j", async (typed, listed) => {
    keys = { openai: "sk-test", openrouter: "or-test" };
    serveCatalogue({ "/api/v1/models": { body: { data: openRouter } } });
    show(<ModelSearch selectedModel={null} onSelect={nothing} onCancel={nothing} />);
    await screen.findByRole("option", { name: "Acme: Opener" });
    fireEvent.change(screen.getByPlaceholderText("Search models..."), { target: { value: typed } });
    await waitFor(() => expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(listed));
  });
});
