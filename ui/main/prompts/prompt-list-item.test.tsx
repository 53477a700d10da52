import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { rowToPrompt } from "../../shared/db/prompts-repository.ts";
import "../../shared/i18n/i18n.ts";
import { promptRow } from "../../shared/testing/prompt-rows.ts";
import { PromptListItem } from "./PromptListItem.tsx";

afterEach(cleanup);

const prompt = rowToPrompt(promptRow("p1", { order: 0, name: "Fix grammar", shortcut: "Alt+G" }));

describe("PromptListItem", () => {
  it("opens by a button named by the prompt, beside its action buttons, never around them", async () => {
    const calls: string[] = [];
    const note = (what: string) => vi.fn(() => calls.push(what));
    render(<PromptListItem prompt={prompt} onClick={note("open")} onMoveUp={note("up")} onMoveDown={note("down")} onDelete={note("delete")} />);
    const opener = screen.getByRole("button", { name: "Fix grammar" });
    expect(opener).toHaveAccessibleDescription("Alt + G");
    for (const name of ["Move up", "Move down", "Delete"]) {
      const other = screen.getByRole("button", { name });
      expect(opener.contains(other) || other.contains(opener)).toBe(false);
    }
    await userEvent.click(opener);
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    await userEvent.click(screen.getByText("#1"));
    expect(calls).toEqual(["open", "delete", "open"]);
  });

  it("without an opening is no button itself", () => {
    render(<PromptListItem prompt={prompt} />);
    expect(screen.queryAllByRole("button")).toEqual([]);
  });
});
