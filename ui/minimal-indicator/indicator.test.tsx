(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../shared/testing/fake-core.ts";

vi.mock("../shared/ipc.ts", async () => (await import("../shared/testing/fake-core.ts")).ipcModule());
const { IndicatorRoot, faceOf } = await import("./IndicatorRoot.tsx");

beforeEach(() => core.reset());
afterEach(cleanup);

describe("the indicator's faces", () => {
  it.each([
    [false, false, "processing"],
    [false, true, "cancel"],
    [true, false, "error"],
    [true, true, "error"],
  ])("error %s, hovered %s → %s", (isError, isHovered, face) => {
    expect(faceOf(isError, isHovered)).toBe(face);
  });

  it("shows the core's notice, whatever else, until the next show", async () => {
    expect(faceOf(true, true, "Copied, not pasted")).toBe("notice");
    render(<IndicatorRoot />);
    const pill = screen.getByRole("button", { name: "Cancel request" });
    await waitFor(() => expect(core.listenerCount("minimal-notice")).toBe(1));
    act(() => core.emit("minimal-notice", { text: "Kopiert, nicht eingefügt" }));
    fireEvent.pointerEnter(pill);
    expect(pill.textContent).toBe("Kopiert, nicht eingefügt");
    act(() => core.emit("minimal-reset", null));
    fireEvent.pointerLeave(pill);
    expect(pill.textContent).toBe("Processing");
  });

  it("follows the core's events and cancels on a click or a key, in every state", async () => {
    render(<IndicatorRoot />);
    const pill = screen.getByRole("button", { name: "Cancel request" });
    await waitFor(() => expect(core.listenerCount("minimal-error") + core.listenerCount("minimal-reset")).toBe(2));
    expect(pill.textContent).toBe("Processing");
    fireEvent.pointerEnter(pill);
    expect(pill.textContent).toBe("Cancel");
    act(() => core.emit("minimal-error", null));
    expect(pill.textContent).toBe("Error");
    act(() => core.emit("minimal-reset", null));
    expect(pill.textContent).toBe("Processing");
    act(() => core.emit("minimal-error", null));
    fireEvent.click(pill);
    expect(pill.textContent).toBe("Processing");
    fireEvent.keyDown(pill, { key: " " });
    fireEvent.keyDown(pill, { key: "Enter" });
    fireEvent.keyDown(pill, { key: "a" });
    await waitFor(() => expect(core.calls.filter((call) => call.cmd === "cancel_minimal_mode")).toHaveLength(3));
    expect(document.title).toBe("Minimal Indicator");
  });

  it("asks for its texts once listening, shows the language it is told and drops what is no record of texts", async () => {
    render(<IndicatorRoot />);
    const pill = screen.getByRole("button", { name: "Cancel request" });
    await waitFor(() => expect(core.calls.some((call) => call.cmd === "plugin:event|emit" && call.args?.event === "indicator-texts-wanted")).toBe(true));
    expect(core.listenerCount("indicator-texts")).toBe(1);
    expect(document.documentElement.lang).toBe("en");
    const german = { language: "de", processing: "Wird verarbeitet", cancel: "Abbrechen", error: "Fehler", cancelRequest: "Anfrage abbrechen" };
    act(() => core.emit("indicator-texts", german));
    expect(screen.getByRole("button", { name: "Anfrage abbrechen" }).textContent).toBe("Wird verarbeitet");
    expect(pill.getAttribute("title")).toBe("Anfrage abbrechen");
    expect(document.documentElement.lang).toBe("de");
    fireEvent.pointerEnter(pill);
    expect(pill.textContent).toBe("Abbrechen");
    act(() => core.emit("minimal-error", null));
    expect(pill.textContent).toBe("Fehler");
    act(() => core.emit("indicator-texts", { ...german, error: "<b>".repeat(100) }));
    expect(pill.textContent).toBe("Fehler");
  });
});
