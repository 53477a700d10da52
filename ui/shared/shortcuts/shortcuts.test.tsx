import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";
import contractFile from "../../../tests/fixtures/accelerators/recorder-keys.json";
import "../i18n/i18n.ts";
import {
  formatAccelerator,
  isReservedShortcut,
  keyNameFromEvent,
  modifierKind,
  RESERVED_SHORTCUTS,
  shownKeys,
  toAccelerator,
} from "./accelerator.ts";
import { formatShortcut, seedLayoutLetterMap } from "./layout-letters.ts";
import { ShortcutRecorder } from "./ShortcutRecorder.tsx";
import { SUSPENSION_RENEW_MS, TAKE_AFTER_MS } from "./useShortcutRecording.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

// The keys whose names the core's accelerator parser reads (its unit test parses the same file).
const contract = contractFile as unknown as { modifiers: string[]; keys: [string, string][] };

describe("accelerator text", () => {
  it("names every ordinary key by its position, as the core reads it", () => {
    expect(contract.keys.length).toBeGreaterThan(100);
    for (const [code, name] of contract.keys) expect([code, keyNameFromEvent({ code })]).toEqual([code, name]);
    expect(["ControlLeft", "AltLeft", "ShiftLeft"].map(modifierKind)).toEqual(contract.modifiers);
  });

  it.each([
    ["NumpadComma", "NumComma"],
    ["NumpadParenLeft", "NumParenLeft"],
    ["AudioVolumeUp", "AudioVolumeUp"],
    ["Lang1", "Lang1"],
    ["KeyAB", "KeyAB"],
  ])("passes the rarer key %s on as %s", (code, name) => {
    expect(keyNameFromEvent({ code })).toBe(name);
  });

  it.each([
    ["ControlLeft", "CommandOrControl"],
    ["ControlRight", "CommandOrControl"],
    ["MetaLeft", "CommandOrControl"],
    ["Meta", "CommandOrControl"],
    ["AltRight", "Alt"],
    ["ShiftLeft", "Shift"],
    ["OSLeft", null],
    ["K", null],
  ])("the modifier kind of %s is %s", (name, kind) => {
    expect(modifierKind(name)).toBe(kind);
  });

  it.each([
    ["Control before Shift", ["ControlLeft", "ShiftLeft", "K"], "CommandOrControl+Shift+K"],
    ["Shift before Control", ["ShiftLeft", "ControlLeft", "K"], "Shift+CommandOrControl+K"],
    ["the key held before the modifier", ["K", "ControlLeft"], "CommandOrControl+K"],
    ["the first of two keys", ["ControlLeft", "K", "J"], "CommandOrControl+K"],
    ["both Control keys as one, Shift kept", ["ControlLeft", "ControlRight", "AltLeft", "ShiftLeft", "K"], "CommandOrControl+Alt+Shift+K"],
    ["Meta and Control as one", ["MetaLeft", "ControlRight", "ShiftRight", "Up"], "CommandOrControl+Shift+Up"],
    ["modifiers only", ["ControlLeft", "ShiftLeft"], "CommandOrControl+Shift"],
  ])("%s", (_case, held, text) => {
    expect(toAccelerator(shownKeys(held))).toBe(text);
  });

  it("reserves exactly the listed combinations, whatever the order of their modifiers", () => {
    for (const { modifiers, key } of RESERVED_SHORTCUTS) {
      expect(isReservedShortcut([...modifiers, key].join("+"))).toBe(true);
      expect(isReservedShortcut([...[...modifiers].reverse(), key].join("+"))).toBe(true);
    }
    expect(RESERVED_SHORTCUTS).toHaveLength(18);
  });

  it.each([
    ["Shift+CommandOrControl+Z", true],
    ["CommandOrControl+Shift+T", true],
    ["CommandOrControl+Space", true],
    ["CommandOrControl+c", false],
    ["Alt+C", false],
    ["CommandOrControl+Alt+C", false],
    ["CommandOrControl+Shift+C", false],
    ["CommandOrControl+Shift+K", false],
    ["C", false],
  ])("%s reserved: %s", (text, reserved) => {
    expect(isReservedShortcut(text)).toBe(reserved);
  });

  it.each<[string | null, boolean, string[], string]>([
    ["CommandOrControl+Shift+K", false, [], "Ctrl + Shift + K"],
    ["Alt+Shift+CommandOrControl+Num7", true, [], "⌥ + ⇧ + ⌘ + Num7"],
    ["CommandOrControl+Y", false, ["de-DE"], "Ctrl + Z"],
    ["CommandOrControl+Z", false, ["en-US", "de"], "Ctrl + Y"],
    ["Alt+A", false, ["fr-FR"], "Alt + Q"],
    ["Alt+Z", false, ["de-AT", "fr"], "Alt + W"],
    ["Alt+Z", false, ["DE-CH"], "Alt + Y"],
    ["Alt+Z", false, ["dex"], "Alt + Z"],
    ["", false, [], ""],
    [null, false, [], ""],
  ])("%j shows as %s", (text, macos, languages, shown) => {
    expect(formatAccelerator(text, { macos, letters: seedLayoutLetterMap(languages) })).toBe(shown);
  });

  it("learns the letters of the layout from the keys pressed in the page", () => {
    const press = (code: string, key: string, altKey = false) => window.dispatchEvent(new KeyboardEvent("keydown", { code, key, altKey }));
    press("KeyZ", "y");
    expect(formatShortcut("CommandOrControl+Z")).toBe("Ctrl + Y");
    press("KeyQ", "@", false);
    press("KeyQ", "a", true);
    expect(formatShortcut("Alt+Q")).toBe("Alt + Q");
    press("KeyZ", "Z");
    expect(formatShortcut("CommandOrControl+Z")).toBe("Ctrl + Z");
  });
});

type Step = { down: string } | { up: string } | { wait: number } | "blur";

function Harness({ onChange, initial = null }: { onChange: (value: string | null) => void; initial?: string | null }) {
  const [value, setValue] = useState<string | null>(initial);
  return (
    <>
      <ShortcutRecorder
        value={value}
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
      />
      <button type="button">elsewhere</button>
    </>
  );
}

function record(steps: Step[], initial: string | null = null) {
  const onChange = vi.fn();
  render(<Harness onChange={onChange} initial={initial} />);
  const field = screen.getByRole("textbox");
  fireEvent.click(field);
  for (const step of steps) {
    if (step === "blur") fireEvent.blur(field);
    else if ("wait" in step) act(() => vi.advanceTimersByTime(step.wait));
    else if ("down" in step) fireEvent.keyDown(field, { code: step.down });
    else fireEvent.keyUp(field, { code: step.up });
  }
  return { onChange, field };
}

const down = (...codes: string[]): Step[] => codes.map((code) => ({ down: code }));

describe("ShortcutRecorder", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each<[string, Step[], (string | null)[]]>([
    ["Control and K", [...down("ControlLeft", "KeyK"), { wait: TAKE_AFTER_MS }], ["CommandOrControl+K"]],
    ["nothing before 300 ms", [...down("ControlLeft", "KeyK"), { wait: TAKE_AFTER_MS - 1 }], []],
    ["the Windows key with K", [...down("MetaLeft", "KeyK"), { wait: TAKE_AFTER_MS }], ["CommandOrControl+K"]],
    ["K held before Control", [...down("KeyK", "ControlRight"), { wait: TAKE_AFTER_MS }], ["CommandOrControl+K"]],
    ["the first of two keys", [...down("ControlLeft", "KeyK", "KeyJ"), { wait: TAKE_AFTER_MS }], ["CommandOrControl+K"]],
    [
      "both Control keys, Alt and Shift with K",
      [...down("ControlLeft", "ControlRight", "AltLeft", "ShiftLeft", "KeyK"), { wait: TAKE_AFTER_MS }],
      ["CommandOrControl+Alt+Shift+K"],
    ],
    ["Shift first", [...down("ShiftLeft", "ControlLeft", "ArrowUp"), { wait: TAKE_AFTER_MS }], ["Shift+CommandOrControl+Up"]],
    ["a keypad key", [...down("AltLeft", "Numpad7"), { wait: TAKE_AFTER_MS }], ["Alt+Num7"]],
    ["Escape like any key", [...down("ControlLeft", "Escape"), { wait: TAKE_AFTER_MS }], ["CommandOrControl+Escape"]],
    [
      "key repeats postpone the taking",
      [...down("ControlLeft", "KeyK"), { wait: 200 }, ...down("KeyK"), { wait: 200 }, ...down("KeyK"), { wait: TAKE_AFTER_MS - 1 }],
      [],
    ],
    [
      "the last repeat starts the 300 ms",
      [...down("ControlLeft", "KeyK"), { wait: 200 }, ...down("KeyK"), { wait: TAKE_AFTER_MS }],
      ["CommandOrControl+K"],
    ],
    [
      "a reserved combination, then Shift and K with Control held",
      [...down("ControlLeft", "KeyC"), { wait: TAKE_AFTER_MS }, { up: "KeyC" }, ...down("ShiftLeft", "KeyK"), { wait: TAKE_AFTER_MS }],
      ["CommandOrControl+Shift+K"],
    ],
    [
      "a reserved combination whose key stays held",
      [...down("ControlLeft", "KeyC"), ...down("ShiftLeft", "KeyK"), { wait: TAKE_AFTER_MS }],
      ["CommandOrControl+Shift+C"],
    ],
    ["Shift, Control and Z", [...down("ShiftLeft", "ControlLeft", "KeyZ"), { wait: 1000 }], []],
    ["a key without modifier", [...down("KeyK"), { wait: 1000 }, "blur"], []],
    ["a complete combination on blur, at once and once", [...down("ControlLeft", "KeyK"), "blur", { wait: 1000 }], ["CommandOrControl+K"]],
    ["modifiers only on blur", [...down("ControlLeft", "ShiftLeft"), "blur", { wait: 1000 }], []],
    ["a reserved combination on blur", [...down("ControlLeft", "KeyV"), "blur", { wait: 1000 }], []],
  ])("%s", (_case, steps, taken) => {
    const { onChange } = record(steps);
    expect(onChange.mock.calls.map(([value]) => value)).toEqual(taken);
  });

  it("shows what is held while recording", () => {
    const { field } = record([]);
    expect(field).toHaveValue("Press keys...");
    fireEvent.keyDown(field, { code: "ControlLeft" });
    expect(field).toHaveValue("Press keys...");
    fireEvent.keyDown(field, { code: "ShiftRight" });
    expect(field).toHaveValue("Ctrl + Shift");
    fireEvent.keyDown(field, { code: "KeyK" });
    expect(field).toHaveValue("Ctrl + Shift + K");
    act(() => vi.advanceTimersByTime(TAKE_AFTER_MS));
    expect(field).toHaveValue("Ctrl + Shift + K");
    expect(screen.getByRole("button", { name: "Clear" })).toBeVisible();
  });

  it("keeps recording on a reserved combination, with the page's keys its own", () => {
    const onOther = vi.fn();
    document.addEventListener("keydown", onOther);
    const { field, onChange } = record([...down("ControlLeft", "KeyC")]);
    expect(screen.getByRole("alert")).toHaveTextContent("This shortcut is reserved by the system. Please choose a different one.");
    expect(field).toHaveAttribute("aria-invalid", "true");
    fireEvent.blur(field);
    const event = new KeyboardEvent("keydown", { code: "KeyJ", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect([event.defaultPrevented, onOther.mock.calls.length, onChange.mock.calls.length]).toEqual([true, 0, 0]);
    document.removeEventListener("keydown", onOther);
  });

  it("leaves the old value when nothing complete was recorded, and clears it with its button", () => {
    const { field, onChange } = record([...down("KeyK"), "blur"], "Alt+Space");
    expect(field).toHaveValue("Alt + Space");
    const event = new KeyboardEvent("keydown", { code: "KeyJ", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(onChange.mock.calls).toEqual([[null]]);
    expect(field).toHaveValue("");
    expect(field).toHaveAttribute("placeholder", "Click to set shortcut");
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });

  // The core's own shortcuts must not run while their combination is being recorded.
  describe("suspends the program's shortcuts while it listens", () => {
    const suspensions = () =>
      core.calls.filter((call) => call.cmd === "set_global_shortcuts_suspended").map((call) => call.args?.suspended);
    beforeEach(() => {
      core.reset();
      vi.spyOn(document, "hasFocus").mockReturnValue(true);
    });

    it.each<[string, Step[], boolean[]]>([
      ["until a combination is taken", [...down("ControlLeft", "ShiftLeft", "KeyK"), { wait: TAKE_AFTER_MS }], [true, false]],
      ["until the field loses the focus", [...down("KeyK"), "blur"], [true, false]],
      ["renewed while it listens", [{ wait: 2 * SUSPENSION_RENEW_MS }], [true, true, true]],
      ["still on a reserved combination after a blur, while the window has the focus", [...down("ControlLeft", "KeyC"), "blur"], [true]],
    ])("%s", (_case, steps, expected) => {
      record(steps);
      expect(suspensions()).toEqual(expected);
    });

    it("gives the shortcuts back while the window is in the background, and when it goes away", () => {
      const { field } = record([]);
      act(() => window.dispatchEvent(new Event("blur")));
      act(() => window.dispatchEvent(new Event("focus")));
      expect(suspensions()).toEqual([true, false, true]);
      vi.mocked(document.hasFocus).mockReturnValue(false);
      act(() => vi.advanceTimersByTime(SUSPENSION_RENEW_MS));
      expect(suspensions()).toEqual([true, false, true]);
      expect(field).toHaveValue("Press keys...");
      cleanup();
      expect(suspensions()).toEqual([true, false, true, false]);
    });

    it("clearing without recording touches nothing", () => {
      render(<Harness onChange={vi.fn()} initial="Alt+K" />);
      fireEvent.click(screen.getByRole("button", { name: "Clear" }));
      expect(suspensions()).toEqual([]);
    });
  });
});
