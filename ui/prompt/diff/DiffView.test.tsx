// The diff view: the diff asked for, or, when it cannot be found in time, the
// diff by lines, or the answer alone; the view says which it shows.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());
const i18n = (await import("../../shared/i18n/i18n.ts")).default;
const { TooltipProvider } = await import("../../shared/ui/Tooltip.tsx");
const { DiffView } = await import("./DiffView.tsx");

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

const nothing = () => undefined;
function show(oldText: string, newText: string, mode = "inline", algorithm = "word") {
  return render(
    <TooltipProvider delayDuration={300}>
      <DiffView oldText={oldText} newText={newText} mode={mode} algorithm={algorithm} onModeChange={nothing} onAlgorithmChange={nothing} />
    </TooltipProvider>,
  );
}

const view = () => screen.getByTestId("diff-view");
const drawn = () => waitFor(() => expect(view().getAttribute("aria-busy")).toBeNull());

// A clock that moves on by `step` ms each time it is read: the diff's bounds
// pass after a known number of its steps, however fast the machine is.
function steppingClock(step: number) {
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => (now += step));
}

const lines = Array.from({ length: 40 }, (_, i) => `line ${i}: alpha beta gamma delta`).join("\n");
// Words changed all over one line: many word edits, one line edit.
const oneLineChanged = lines.replace("line 7: alpha beta gamma delta", "line 7: one two three four five six seven");
// Every line changed: many line edits too.
const everyLineChanged = lines.replace(/alpha beta/g, (_, offset: number) => `changed ${offset}`);

describe("the diff view", () => {
  it("shows the diff asked for, with its controls, and no notice", async () => {
    show("one two three", "one six three");
    await drawn();
    expect(screen.queryByTestId("diff-fallback")).toBeNull();
    expect(view().querySelector("[data-diff=added]")?.textContent).toBe("six");
    expect(view().querySelector("[data-diff=removed]")?.textContent).toBe("two");
    for (const label of ["Inline", "Split", "Char", "Word"]) expect(screen.getByText(label)).toBeTruthy();
  });

  it.each([
    ["en", "Too long to compare in detail: the changes are shown by whole lines."],
    ["de", "Zu lang für einen genauen Vergleich: die Änderungen werden als ganze Zeilen gezeigt."],
  ])("falls back to whole lines when the words take too long, and says so (%s)", async (language, notice) => {
    await act(() => i18n.changeLanguage(language));
    steppingClock(100);
    show(lines, oneLineChanged);
    await drawn();
    expect(screen.getByTestId("diff-fallback").textContent).toBe(notice);
    expect(view().querySelector("[data-diff=removed]")?.textContent).toBe("line 7: alpha beta gamma delta\n");
    expect(view().querySelector("[data-diff=added]")?.textContent).toBe("line 7: one two three four five six seven\n");
  });

  it.each([
    ["en", "Too long to compare: the answer is shown without its changes."],
    ["de", "Zu lang für einen Vergleich: die Antwort wird ohne ihre Änderungen gezeigt."],
  ])("shows the answer alone when the lines take too long too, and says so (%s)", async (language, notice) => {
    await act(() => i18n.changeLanguage(language));
    steppingClock(100);
    show(lines, everyLineChanged, "side-by-side");
    await drawn();
    expect(screen.getByTestId("diff-fallback").textContent).toBe(notice);
    expect(view().querySelector("[data-diff]")).toBeNull();
    expect(screen.getByTestId("diff-final").textContent).toBe(everyLineChanged);
  });

  it("draws a long diff a few runs at a time, busy until all are drawn", async () => {
    const long = Array.from({ length: 2_000 }, (_, i) => `word${i}`).join(" ");
    const edited = long.replace(/word(\d*)5 /g, "term$15 ");
    show(long, edited);
    await waitFor(() => expect(view().querySelector("[data-diff]")).not.toBeNull());
    await drawn();
    expect(view().querySelectorAll("[data-diff=added]")).toHaveLength(200);
    // Every run is there: without the removals the view reads as the answer.
    const shown = screen.getByTestId("diff-inline").cloneNode(true) as HTMLElement;
    for (const removed of shown.querySelectorAll("[data-diff=removed]")) removed.remove();
    expect(shown.textContent).toBe(edited);
  });
});
