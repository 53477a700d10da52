(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../shared/testing/fake-core.ts";
import { standInForLayout } from "../shared/testing/jsdom-layout.ts";

vi.mock("../shared/ipc.ts", async () => (await import("../shared/testing/fake-core.ts")).ipcModule());
vi.mock("./frame/completion-sound.ts", () => ({ playCompletionSound: async () => undefined }));

await import("../shared/i18n/i18n.ts");
const { TooltipProvider } = await import("../shared/ui/Tooltip.tsx");
const { PromptWindowContent } = await import("./PromptWindowContent.tsx");

const NOTICE = "Your desktop lets Morvantix press no keys, so it took what you copied last. Paste the answer yourself with Ctrl+V.";

// The core raises the notice once; each take after that answers null.
let notices: (string | null)[];

beforeAll(standInForLayout);
beforeEach(() => {
  core.reset();
  core.script = (cmd) => {
    if (cmd === "take_invocation_notice") return notices.shift() ?? null;
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    if (cmd === "plugin:sql|select") return [];
    return null;
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function showWindow() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <TooltipProvider delayDuration={300}>
        <PromptWindowContent prompts={[]} promptsLoading={false} />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  await waitFor(() => expect(core.listenerCount("open_prompt")).toBe(1));
}

const send = (content: string, minimal = false) =>
  act(async () => core.emit("open_prompt", { prompt_id: "", source: "manual", content, content_source: "clipboard", minimal_mode: minimal }));
const takes = () => core.calls.filter((call) => call.cmd === "take_invocation_notice").length;

describe("the notice that no keys can be sent", () => {
  it("shows with the payload that raised it and goes with the next one", async () => {
    notices = ["keys-unavailable"];
    await showWindow();
    await send("what I copied");
    await screen.findByText(NOTICE);
    await send("copied again");
    await waitFor(() => expect(takes()).toBe(2));
    await waitFor(() => expect(screen.queryByText(NOTICE)).toBeNull());
  });

  it("is not taken by a payload in minimal mode, which shows no window: the next shown one has it", async () => {
    notices = ["keys-unavailable"];
    await showWindow();
    await send("minimal", true);
    await send("shown");
    await screen.findByText(NOTICE);
    expect(takes()).toBe(1);
  });
});
