import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChoiceButtons } from "./ChoiceButtons.tsx";

afterEach(cleanup);

const choices = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "System" },
] as const;

describe("ChoiceButtons", () => {
  it.each([false, true])("marks the current choice plainly (a change under way: %s)", (pending) => {
    render(<ChoiceButtons label="Appearance" choices={choices} current="dark" pending={pending} onChoose={() => {}} />);
    const current = screen.getByRole("button", { name: "Dark" });
    expect(current).toHaveAttribute("aria-pressed", "true");
    expect(current).toHaveAttribute("data-variant", "secondary");
    expect(current.querySelector("svg")).not.toBeNull();
    expect(current).toBeDisabled();
    // Fully visible although it cannot be pressed, dimmed with the others while a change runs.
    expect(current.className.includes("disabled:opacity-100")).toBe(!pending);
    for (const name of ["Light", "System"]) {
      const other = screen.getByRole("button", { name });
      expect(other).toHaveAttribute("aria-pressed", "false");
      expect(other).toHaveAttribute("data-variant", "outline");
      expect(other.querySelector("svg")).toBeNull();
      expect(other.hasAttribute("disabled")).toBe(pending);
    }
  });

  it("reports the choice pressed", async () => {
    const onChoose = vi.fn();
    render(<ChoiceButtons label="Appearance" choices={choices} current="dark" pending={false} onChoose={onChoose} />);
    await userEvent.click(screen.getByRole("button", { name: "System" }));
    expect(onChoose).toHaveBeenCalledExactlyOnceWith("system");
  });
});
