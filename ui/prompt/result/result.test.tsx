(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../../shared/testing/fake-core.ts";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const i18n = (await import("../../shared/i18n/i18n.ts")).default;
const { errorDisplay } = await import("./error-display.ts");
const { MarkdownView, COPIED_MS } = await import("./MarkdownView.tsx");
const { drawnWhen } = await import("./markdown-testing.tsx");

beforeEach(() => core.reset());
afterEach(cleanup);

describe("the error shown for a failed run", () => {
  const t = (key: string, values?: Record<string, string>) => i18n.t(key, values);
  it.each([
    ["no OpenRouter key", "NO_API_KEY:openrouter", "API key required", "No OpenRouter API key configured. Add your API key in Settings to use this model."],
    ["no OpenAI key", "NO_API_KEY:openai", "API key required", "No OpenAI API key configured. Add your API key in Settings to use this model."],
    ["the core's key message", "API Key is required", "API key required", "Go to Settings to add your API key."],
    ["a 401 with an error body", `API error (401 Unauthorized): {"error":{"message":"Incorrect API key provided"}}`, "API Error", "Incorrect API key provided"],
    ["a 401 without JSON", "API error (401 Unauthorized): not json", "API Error (401 Unauthorized)", "The API request failed. Please try again."],
    ["250 characters", "x".repeat(250), "Something went wrong", `${"x".repeat(200)}...`],
    ["no message at all", "", "Something went wrong", "Unknown error"],
  ])("%s", (_name, message, title, text) => {
    const shown = errorDisplay(message, t);
    expect([shown.title, shown.text]).toEqual([title, text]);
  });

  // The Parts' title and text stay; one line says what to do, in the page's language.
  it.each([
    ["no network", "Request failed: error sending request", "en", "Check your internet connection, then try again.", false],
    ["a connection cut mid-answer", "Stream error: the request was dropped", "de", "Prüfe deine Internetverbindung und versuche es dann erneut.", false],
    ["a refused key", `API error (401 Unauthorized): {"error":{"message":"Incorrect API key provided"}}`, "en", "The provider refused your API key (HTTP 401). Check the key in the settings.", true],
    ["a forbidden key, in German", "API error (403 Forbidden): nope", "de", "Der Anbieter hat deinen API-Schlüssel abgelehnt (HTTP 403). Prüfe den Schlüssel in den Einstellungen.", true],
    ["too many requests", `API error (429 Too Many Requests): {"error":{"message":"Rate limit reached"}}`, "en", "Too many requests (HTTP 429). Wait a moment, then try again.", false],
    ["a server error", `API error (500 Internal Server Error): {"error":{"message":"The server had an error"}}`, "en", "The provider is having trouble (HTTP 500). Try again in a few minutes.", false],
    ["a gateway error without JSON", "API error (502 Bad Gateway): <html>", "de", "Der Anbieter hat gerade Probleme (HTTP 502). Versuche es in ein paar Minuten erneut.", false],
    ["an unknown model", `API error (404 Not Found): {"error":{"message":"No such model"}}`, "en", "The provider could not handle this request (HTTP 404). Check the prompt's model, then try again.", false],
    ["an unreadable answer", "Failed to parse response: expected value", "en", "The provider's answer could not be read. Try again in a moment.", false],
    ["no key stored", "NO_API_KEY:openai", "en", null, true],
    ["an error inside an answer", "Provider returned error", "en", null, false],
    ["an empty answer", "The API returned an empty response. This may indicate an issue with streaming support or the model.", "en", null, false],
  ])("%s: %s", async (_name, message, language, advice, offersKeySettings) => {
    await i18n.changeLanguage(language);
    const shown = errorDisplay(message, t);
    await i18n.changeLanguage("en");
    expect([shown.advice, shown.offersKeySettings]).toEqual([advice, offersKeySettings]);
  });

  it("shows its own texts in German and the provider's as they came", async () => {
    await i18n.changeLanguage("de");
    const empty = errorDisplay("The API returned an empty response. This may indicate an issue with streaming support or the model.", t);
    const provider = errorDisplay(`API error (401 Unauthorized): {"error":{"message":"Incorrect API key provided"}}`, t);
    await i18n.changeLanguage("en");
    expect([empty.title, empty.text]).toEqual(["Etwas ist schiefgelaufen", "Die API hat eine leere Antwort geliefert. Das kann an der Streaming-Unterstützung oder am Modell liegen."]);
    expect([provider.title, provider.text]).toEqual(["API-Fehler", "Incorrect API key provided"]);
  });
});

const renderMarkdown = (text: string) => render(<MarkdownView>{text}</MarkdownView>).container.querySelector("[data-testid=markdown]") as HTMLElement;

describe("MarkdownView", () => {
  it.each([
    ["raw HTML stays text", "<script>alert(1)</script> <b>bold</b> <img src=x onerror=alert(1)>", ["script", "b", "img"], "<b>bold</b>"],
    ["a javascript: link is plain text", "[click](javascript:alert(1))", ["a"], "click"],
    ["a data: link is plain text", "[see](data:text/html;base64,PHNjcmlwdD4=)", ["a"], "see"],
    ["an iframe in a block stays text", "<iframe src=\"http://evil\"></iframe>", ["iframe"], "<iframe"],
  ])("%s", (_name, text, absent, shown) => {
    const root = renderMarkdown(text);
    for (const tag of absent) expect(root.querySelector(tag)).toBeNull();
    expect(root.textContent).toContain(shown);
    for (const link of root.querySelectorAll("a")) expect(link.getAttribute("href") ?? "").not.toMatch(/^javascript:/i);
  });

  it("draws the GitHub extensions", () => {
    const root = renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ www.example.com\n\n- [x] done\n\nNote[^1]\n\n[^1]: The note.");
    expect(root.querySelector("table td")?.textContent).toBe("1");
    expect(root.querySelector("del")?.textContent).toBe("gone");
    expect(root.querySelector("a[href='http://www.example.com']")).not.toBeNull();
    expect(root.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(root.querySelector("section.footnotes, [data-footnotes]")).not.toBeNull();
  });

  it("a fenced block with a language gets a header, highlighting and a copy button; one without is inline code", () => {
    const root = renderMarkdown("```python\ndef f():\n    return 1\n```\n\n```\nplain\n```\n\nand `inline`");
    const block = root.querySelector(".code-block");
    expect(block?.getAttribute("data-language")).toBe("python");
    expect(block?.querySelector(".hljs-keyword")?.textContent).toBe("def");
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(root.querySelectorAll(".code-block")).toHaveLength(1);
    expect([...root.querySelectorAll("code.inline-code")].map((code) => code.textContent?.trim())).toEqual(["plain", "inline"]);
  });

  it("the copy button says Copied! only after the clipboard took the code, for 2 s from the last click", async () => {
    vi.useFakeTimers();
    try {
      let refuse = true;
      core.script = (cmd) => {
        if (cmd === "plugin:clipboard-manager|write_text" && refuse) throw "clipboard refused";
        return null;
      };
      renderMarkdown("```js\nlet a = 1;\n```");
      const button = screen.getByRole("button", { name: "Copy" });
      await act(async () => {
        fireEvent.click(button);
        await vi.advanceTimersByTimeAsync(10);
      });
      expect(screen.queryByRole("button", { name: "Copied!" })).toBeNull();
      refuse = false;
      await act(async () => {
        fireEvent.click(button);
        await vi.advanceTimersByTimeAsync(10);
      });
      expect(core.calls.filter((call) => call.cmd === "plugin:clipboard-manager|write_text").at(-1)?.args).toEqual({ text: "let a = 1;\n" });
      expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(COPIED_MS - 500);
        fireEvent.click(button);
        await vi.advanceTimersByTimeAsync(COPIED_MS - 100);
      });
      expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("the copy button gives the code without control or bidirectional-override characters", async () => {
    renderMarkdown("```sh\necho \u001b]52;c;eA==\u0007 \u202eok\n```");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    });
    await waitFor(() =>
      expect(core.calls.filter((call) => call.cmd === "plugin:clipboard-manager|write_text").at(-1)?.args).toEqual({ text: "echo ]52;c;eA== ok\n" }),
    );
  });

  it("a code block beyond the plain-text limit keeps its frame but is neither parsed nor highlighted", async () => {
    const line = "const value = 1; <b>x</b>\n";
    const root = renderMarkdown(`\`\`\`js\n${line.repeat(5000)}\`\`\`\n\nafter`);
    const block = root.querySelector(".code-block");
    expect(block?.getAttribute("data-language")).toBe("js");
    expect(block?.querySelector("code")?.textContent).toBe(line.repeat(5000));
    expect(root.querySelector(".hljs-keyword, b")).toBeNull();
    // The blocks after a long first one follow in a later frame.
    await drawnWhen(() => root.textContent?.includes("after") === true);
  });

  it("streamed text is drawn block by block with the same result as drawn whole", () => {
    const text = "# Head\n\nSome *text*.\n\n```js\nconst x = 1;\n```\n\ntail";
    const whole = renderMarkdown(text).innerHTML;
    cleanup();
    const { container, rerender } = render(<MarkdownView streaming>{text.slice(0, 10)}</MarkdownView>);
    rerender(<MarkdownView streaming>{text}</MarkdownView>);
    const squeeze = (html: string | undefined) => html?.replace(/>\s+</g, "><");
    expect(squeeze(container.querySelector("[data-testid=markdown]")?.innerHTML)).toBe(squeeze(whole));
  });
});

describe("the follow-up field", () => {
  it("is measured only once it has been typed into, not as it first appears below the answer", async () => {
    const { FollowUpBar } = await import("./FollowUpBar.tsx");
    const measured = vi.fn(() => 60);
    const scrollHeight = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "scrollHeight");
    Object.defineProperty(HTMLTextAreaElement.prototype, "scrollHeight", { configurable: true, get: measured });
    try {
      const textareaRef = { current: null as HTMLTextAreaElement | null };
      const props = {
        selectedPromptId: null,
        setSelectedPromptId: () => undefined,
        prompts: [],
        selectedModelName: "model",
        selectedModel: null,
        onModelChange: () => undefined,
        onFollowUp: () => undefined,
        isBusy: false,
        textareaRef,
      };
      const { rerender } = render(<FollowUpBar {...props} />);
      rerender(<FollowUpBar {...props} isBusy />);
      expect(measured).not.toHaveBeenCalled();
      const area = screen.getByTestId("follow-up-textarea") as HTMLTextAreaElement;
      fireEvent.change(area, { target: { value: "one\ntwo\nthree" } });
      expect(area.style.height).toBe("60px");
      // Emptied again, it is fitted back to its one row.
      measured.mockReturnValue(20);
      fireEvent.change(area, { target: { value: "" } });
      expect(area.style.height).toBe("20px");
    } finally {
      if (scrollHeight) Object.defineProperty(HTMLTextAreaElement.prototype, "scrollHeight", scrollHeight);
      else delete (HTMLTextAreaElement.prototype as { scrollHeight?: number }).scrollHeight;
    }
  });
});
