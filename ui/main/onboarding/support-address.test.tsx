import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../../shared/testing/fake-core.ts";
import { toast } from "../../shared/toast.ts";
import { Toaster } from "../../shared/ui/Toaster.tsx";

vi.mock("../../shared/ipc.ts", async () => (await import("../../shared/testing/fake-core.ts")).ipcModule());

const { SUPPORT_EMAIL, writeToSupport } = await import("./support-address.ts");

beforeEach(() => {
  core.reset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  act(() => toast.dismiss());
  cleanup();
  vi.restoreAllMocks();
});

const texts = { copied: "Copied", failed: "Error" };

describe("the support-address button", () => {
  it.each([
    // what fails, the calls sent, the toast's title (none when the mail program opened)
    [[], ["plugin:opener|open_url"], null],
    [["plugin:opener|open_url"], ["plugin:opener|open_url", "plugin:clipboard-manager|write_text"], "Copied"],
    [
      ["plugin:opener|open_url", "plugin:clipboard-manager|write_text"],
      ["plugin:opener|open_url", "plugin:clipboard-manager|write_text"],
      "Error",
    ],
  ])("with %j failing sends %j and toasts %s", async (failing, sent, title) => {
    core.script = (cmd) => {
      if ((failing as string[]).includes(cmd)) throw "no program handles this address";
      return null;
    };
    render(<Toaster theme="light" />);
    await act(() => writeToSupport(texts));
    expect(core.calls.map((call) => call.cmd)).toEqual(sent);
    expect(core.calls[0]?.args).toEqual({ url: `mailto:${SUPPORT_EMAIL}` });
    if (sent.length > 1) expect(core.calls[1]?.args).toEqual({ text: SUPPORT_EMAIL });
    if (title === null) {
      expect(screen.queryByText(SUPPORT_EMAIL)).toBeNull();
      return;
    }
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(SUPPORT_EMAIL)).toBeInTheDocument();
  });
});
