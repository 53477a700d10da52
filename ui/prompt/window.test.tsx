(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PromptDefaults, type Prompt } from "../shared/db/prompts-repository.ts";
import type { Channel } from "../shared/ipc/channel.ts";
import { core } from "../shared/testing/fake-core.ts";
import type { StreamMessage } from "./llm/request.ts";
import { standInForLayout } from "../shared/testing/jsdom-layout.ts";
import { promptRow } from "../shared/testing/prompt-rows.ts";

// The controller against the fake core: every call is recorded there; each
// model stream's channel is kept so that the test decides what it answers.
const streams: Channel<StreamMessage>[] = [];
vi.mock("../shared/ipc.ts", async () => {
  const fake = (await import("../shared/testing/fake-core.ts")).ipcModule();
  return {
    ...fake,
    Channel: (await import("../shared/ipc/channel.ts")).Channel,
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "stream_llm") streams.push(args?.onMessage as Channel<StreamMessage>);
      return fake.invoke(cmd, args);
    },
  };
});
const logged: string[] = [];
vi.mock("../shared/logger/debug-logger.ts", async (original) => ({
  ...(await original<typeof import("../shared/logger/debug-logger.ts")>()),
  frontendLogQueued: (category: string, message: string) => logged.push(`${category} ${message}`),
}));
vi.mock("./frame/completion-sound.ts", () => ({ playCompletionSound: async () => undefined }));

await import("../shared/i18n/i18n.ts");
const { TooltipProvider } = await import("../shared/ui/Tooltip.tsx");
const { PromptWindowContent } = await import("./PromptWindowContent.tsx");

const prompt = (id: string, extra: Partial<Prompt> = {}): Prompt => ({
  ...PromptDefaults,
  id,
  name: `Prompt ${id}`,
  prompt: `Do ${id}: {{input}}`,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});
const eight = Array.from({ length: 8 }, (_, index) => prompt(`p${index + 1}`, { order: index }));

// The prompts table the window reads, as the SQL service answers it.
const rowOf = (p: Prompt) =>
  promptRow(p.id, {
    name: p.name,
    prompt: p.prompt,
    order: p.order,
    provider: p.provider,
    model: p.model,
    show_diff: p.showDiff ? 1 : 0,
    diff_mode: p.diffMode,
    diff_algorithm: p.diffAlgorithm,
    minimal_mode: p.minimalMode ? 1 : 0,
    created_at: p.createdAt,
    updated_at: p.updatedAt,
  });
let table: Prompt[] = [];
let restoreFailure: string | null;
const inserts: unknown[][] = [];
const selects: string[] = [];
const commands = () => core.calls.map((call) => call.cmd);

beforeAll(standInForLayout);

beforeEach(() => {
  core.reset();
  streams.length = 0;
  logged.length = 0;
  inserts.length = 0;
  selects.length = 0;
  table = [];
  restoreFailure = null;
  core.script = (cmd, args) => {
    if (cmd === "plugin:keyring|get_password") return "sk-test";
    if (cmd === "stream_llm") return `request-${streams.length}`;
    if ((cmd === "restore_previous_focus" || cmd === "simulate_paste_command") && restoreFailure !== null) throw restoreFailure;
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    if (cmd === "plugin:sql|select") {
      selects.push(String(args.query));
      return /FROM prompts\b/.test(String(args.query)) ? table.map(rowOf) : [];
    }
    if (cmd === "plugin:sql|execute") {
      if (String(args.query).startsWith("INSERT INTO prompt_runs")) inserts.push(args.values as unknown[]);
      return { rowsAffected: 1, lastInsertId: null };
    }
    return null;
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function showWindow(prompts: Prompt[]) {
  table = prompts;
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <TooltipProvider delayDuration={300}>
        <PromptWindowContent prompts={prompts} promptsLoading={false} />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  await waitFor(() => expect(core.listenerCount("open_prompt")).toBe(1));
}

const send = (payload: { prompt_id: string; source: string; content: string }) =>
  act(async () => core.emit("open_prompt", { content_source: "selection", minimal_mode: false, ...payload }));

// The latest stream answers with `text` and completes.
async function answer(text: string) {
  await waitFor(() => expect(streams.length).toBeGreaterThan(0));
  const channel = streams.at(-1)!;
  await act(async () => {
    channel.onmessage?.({ event: "Token", data: { delta: text } });
    channel.onmessage?.({ event: "Complete", data: { text, stats: { tokens: { total: 3, input: 1, output: 2 }, duration: 12 } } });
  });
  await screen.findByTestId("result-view");
}

const press = (key: string, init: KeyboardEventInit = {}) => {
  act(() => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
  });
};
// Takes the focus out of any text field, as a click on the result does.
const blurFocus = () => act(() => (document.activeElement as HTMLElement | null)?.blur());
const promptPill = () => screen.getByTestId("prompt-pill").textContent;

describe("Ctrl with a digit", () => {
  // Shift+7 gives another character on many layouts; the physical key stays Digit7.
  const shiftSeven = { key: "/", code: "Digit7", ctrlKey: true, shiftKey: true };
  const toInput = async () => {
    await send({ prompt_id: "", source: "manual", content: "" });
    await screen.findByTestId("input-textarea");
    expect(document.activeElement).toBe(screen.getByTestId("input-textarea"));
  };
  const toResult = async () => {
    await send({ prompt_id: "p1", source: "clipboard", content: "text" });
    await answer("Answer");
    blurFocus();
  };

  // The result view answers these keys only while no text field has the focus.
  it.each([
    ["the input view, typing in its text area", toInput, false],
    ["the result view", toResult, true],
  ])("in %s: Ctrl+Shift+7 opens the model search and keeps the prompt; Ctrl+7 selects the 7th", async (_name, open, blur) => {
    await showWindow(eight);
    await open();
    press("2", { code: "Digit2", ctrlKey: true });
    expect(promptPill()).toBe("Prompt p2");

    press(shiftSeven.key, shiftSeven);
    await screen.findByTestId("model-search");
    press("Escape");
    await waitFor(() => expect(screen.queryByTestId("model-search")).toBeNull());
    expect(promptPill()).toBe("Prompt p2");
    await waitFor(() => expect(document.activeElement?.tagName).toBe("TEXTAREA"));
    if (blur) blurFocus();
    press("7", { code: "Digit7", ctrlKey: true, altKey: true });
    expect(promptPill()).toBe("Prompt p2");
    press("7", { code: "Digit7", ctrlKey: true });
    expect(promptPill()).toBe("Prompt p7");
  });
});

describe("a payload naming a prompt that no longer exists", () => {
  it("logs the fall-back, then runs and records a Quick Prompt", async () => {
    await showWindow([prompt("kept")]);
    await send({ prompt_id: "gone", source: "clipboard", content: "some text" });
    await answer("Done");

    const fallback = logged.indexOf("PAYLOAD Prompt 'gone' not found. Falling back to Quick Prompt execution.");
    expect(fallback).toBeGreaterThanOrEqual(0);
    expect(logged.indexOf("ACTION === runPrompt called ===")).toBeGreaterThan(fallback);
    const sent = core.calls.find((call) => call.cmd === "stream_llm")?.args;
    expect([sent?.promptTemplate, sent?.text]).toEqual(["", "some text"]);
    await waitFor(() => expect(inserts).toHaveLength(1));
    expect(inserts[0]!.slice(1, 4)).toEqual([null, "Quick Prompt", ""]);
  });
});

describe("recording a run", () => {
  // The history may hold a year of runs; this window only ever writes one.
  it("inserts the run and never reads the run list", async () => {
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "fix", source: "clipboard", content: "text" });
    await answer("Answer");
    await waitFor(() => expect(inserts).toHaveLength(1));
    expect(inserts[0]!.slice(1, 4)).toEqual(["fix", "Prompt fix", "Do fix: {{input}}"]);
    expect(selects.some((query) => /FROM prompts\b/.test(query))).toBe(true);
    expect(selects.filter((query) => /prompt_runs/.test(query))).toEqual([]);
  });
});

describe("editing a diff with a rejected change", () => {
  const openEdit = async () => {
    await showWindow([prompt("diff", { showDiff: true })]);
    await send({ prompt_id: "diff", source: "clipboard", content: "one two three" });
    await answer("one six three");
    fireEvent.click(screen.getByRole("button", { name: "Reject addition" }));
    await waitFor(() => expect(document.querySelector("[data-diff=added][data-rejected=true]")).not.toBeNull());
    press("e");
    const area = (await screen.findByTestId("edit-textarea")) as HTMLTextAreaElement;
    expect(area.value).toBe("one three");
    return area;
  };

  it("Escape without typing ends the edit without asking", async () => {
    await openEdit();
    press("Escape");
    await waitFor(() => expect(screen.queryByTestId("edit-textarea")).toBeNull());
    expect(screen.queryByTestId("discard-bar")).toBeNull();
  });

  it("Escape after typing asks before the change is dropped and keeps the edit open", async () => {
    const area = await openEdit();
    act(() => {
      fireEvent.change(area, { target: { value: `${area.value}!` } });
    });
    press("Escape");
    await screen.findByTestId("discard-bar");
    expect(screen.getByTestId("edit-textarea")).toBeTruthy();
  });
});

describe("closing after the focus could not be restored", () => {
  const gone = "No previous window to restore";
  const closing = ["plugin:clipboard-manager|write_text", "restore_previous_focus", "simulate_paste_command", "plugin:window|hide"];
  const notice = "Copied to the clipboard: there is no window to paste into.";

  async function closeWith(keys: KeyboardEventInit) {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "fix", source: "clipboard", content: "text" });
    await answer("Answer");
    blurFocus();
    restoreFailure = gone;
    const from = core.calls.length;
    press("Enter", keys);
    return { consoleError, closingCommands: () => commands().slice(from).filter((cmd) => closing.includes(cmd)) };
  }

  it("copy and close (Enter) goes on, says why in the log, and hides", async () => {
    const { consoleError, closingCommands } = await closeWith({});
    await waitFor(() => expect(logged).toContain("ACTION Window hidden"));
    expect(closingCommands()).toEqual(closing.filter((cmd) => cmd !== "simulate_paste_command"));
    expect(logged).toContain(`ACTION Failed to restore focus: ${gone}`);
    expect(consoleError).toHaveBeenCalledWith("Failed to restore previous focus:", gone);
    expect(screen.queryByTestId("not-pasted-notice")).toBeNull();
  });

  // The core refuses the paste keystroke too once the window is gone: the
  // window says the answer is on the clipboard, and Escape hides it.
  it("paste and close (Shift+Enter) tells that nothing was pasted before it hides", async () => {
    const { closingCommands } = await closeWith({ shiftKey: true });
    expect((await screen.findByRole("status")).textContent).toBe(notice);
    expect(logged).toContain(`ACTION Failed to simulate paste: ${gone}`);
    expect(closingCommands()).toEqual(closing.slice(0, 3));
    press("Escape");
    await waitFor(() => expect(closingCommands()).toEqual(closing));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("a selection captured after the payload", () => {
  const late = (content: string) => act(async () => core.emit("late-selection", { content, content_source: "selection" }));

  it("fills the untouched input view's context, and is dropped once the user typed", async () => {
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "", source: "manual", content: "" });
    const area = await screen.findByRole("textbox");
    await waitFor(() => expect(core.listenerCount("late-selection")).toBe(1));
    await late("the slow selection");
    await screen.findByText("Selected text");
    await send({ prompt_id: "", source: "manual", content: "" });
    act(() => {
      fireEvent.change(area, { target: { value: "typed" } });
    });
    await late("too late");
    expect(logged).toContain("PAYLOAD Late selection dropped, length=8");
    expect(screen.queryByText("Selected text")).toBeNull();
  });
});

describe("an answer that carries control characters", () => {
  const sent = "Safe\u001b]52;c;ZXZpbA==\u0007 text\u202e\u0000 end\r\n\tok\u0085";
  const pasted = "Safe]52;c;ZXZpbA== text end\r\n\tok";
  const written = () => core.calls.filter((call) => call.cmd === "plugin:clipboard-manager|write_text").map((call) => call.args);
  it.each([
    ["paste and close (Shift+Enter)", { shiftKey: true }],
    ["copy and close (Enter)", {}],
  ])("%s writes only what can be pasted, and the view shows that", async (_name, keys) => {
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "fix", source: "clipboard", content: "text" });
    await answer(sent);
    const shown = screen.getByTestId("result-view").textContent ?? "";
    expect(shown).toContain("Safe]52;c;ZXZpbA== text end");
    expect(shown).not.toMatch(/[\u0000\u0007\u001b\u0085\u202e]/);
    blurFocus();
    press("Enter", keys);
    await waitFor(() => expect(written()).toEqual([{ text: pasted }]));
  });

  it("minimal mode pastes only what can be pasted", async () => {
    await showWindow([prompt("quiet", { minimalMode: true })]);
    await act(async () => core.emit("open_prompt", { content_source: "selection", prompt_id: "quiet", source: "clipboard", content: "x", minimal_mode: true }));
    await waitFor(() => expect(streams.length).toBeGreaterThan(0));
    await act(async () => {
      streams.at(-1)!.onmessage?.({ event: "Complete", data: { text: sent, stats: { tokens: { total: 3, input: 1, output: 2 }, duration: 12 } } });
    });
    await waitFor(() => expect(written()).toEqual([{ text: pasted }]));
  });
});

// A key event as the web view stamps it: when it was pressed, which may be
// long before the page gets to it.
const pressAt = (key: string, at: number) => {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, "timeStamp", { value: at });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
};
const hides = () => commands().filter((cmd) => cmd === "plugin:window|hide").length;

describe("a key pressed before the payload now shown", () => {
  // The window was busy with the answer before while the user pressed it and
  // invoked the next prompt; the next payload came first.
  it.each([
    ["in the input text area", false],
    ["with the focus on the window", true],
  ])("does nothing %s; a key pressed after the payload acts", async (_name, blur) => {
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "fix", source: "clipboard", content: "text" });
    await answer("Old answer");
    const pressed = performance.now();
    await send({ prompt_id: "", source: "manual", content: "new selection" });
    await screen.findByTestId("input-textarea");
    if (blur) blurFocus();
    const before = hides();
    pressAt("Escape", pressed);
    expect(screen.getByTestId("input-view")).toBeTruthy();
    expect(hides()).toBe(before);
    pressAt("Escape", performance.now());
    await waitFor(() => expect(hides()).toBe(before + 1));
  });
});

// The text area of the input view keeps the focus while the run it sent waits.
describe("Escape in the input text area after a manual send", () => {
  it("while its run waits: the run is cancelled and the window closes", async () => {
    await showWindow([prompt("fix")]);
    await send({ prompt_id: "", source: "manual", content: "captured" });
    const area = await screen.findByTestId("input-textarea");
    act(() => {
      fireEvent.change(area, { target: { value: "shorter" } });
    });
    press("Enter", { ctrlKey: true });
    await waitFor(() => expect(streams.length).toBe(1));
    // The waiting view's own text area, dimmed, has the focus.
    expect(document.activeElement).toBe(screen.getByTestId("input-textarea"));
    const before = hides();
    press("Escape");
    await waitFor(() => expect(hides()).toBe(before + 1));
    expect(commands()).toContain("restore_previous_focus");
    expect(commands()).toContain("cancel_llm");
  });
});

