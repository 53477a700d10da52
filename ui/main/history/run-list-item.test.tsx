import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PromptRun } from "../../shared/db/prompt-runs-repository.ts";
import i18n from "../../shared/i18n/i18n.ts";
import { RunListItem } from "./RunListItem.tsx";

afterEach(async () => {
  cleanup();
  await i18n.changeLanguage("en");
});

const run: PromptRun = {
  id: "r1",
  promptId: null,
  promptName: "Quick Prompt",
  promptText: "",
  inputText: "",
  resultText: "done",
  provider: "openai",
  model: "gpt-5-nano",
  tokens: { total: 160, input: 100, output: 60 },
  durationMs: 1200,
  ttftMs: null,
  createdAt: Date.now() - 60_000,
};

describe("RunListItem", () => {
  it.each([
    ["en", "Quick Prompt", "OpenAI, gpt-5-nano, No input, 1.2s, 160 tokens, 1m ago"],
    ["de", "Schnell-Prompt", "OpenAI, gpt-5-nano, Keine Eingabe, 1.2s, 160 Tokens, vor 1 Min."],
  ])("in %s opens by a button named by the run, described by its model, input and figures, beside its delete button", async (language, name, description) => {
    await i18n.changeLanguage(language);
    const open = vi.fn();
    const remove = vi.fn();
    render(<RunListItem run={run} onClick={open} onDelete={remove} t={i18n.t} />);
    const card = screen.getByRole("button", { name });
    expect(card).toHaveAccessibleDescription(description);
    // Two buttons side by side, neither inside the other: each press reaches its own.
    const remover = screen.getByRole("button", { name: i18n.t("common.delete") });
    expect(card.contains(remover) || remover.contains(card)).toBe(false);
    await userEvent.click(remover);
    expect([open.mock.calls.length, remove.mock.calls.length]).toEqual([0, 1]);
    await userEvent.click(card);
    expect([open.mock.calls.length, remove.mock.calls.length]).toEqual([1, 1]);
  });
});
