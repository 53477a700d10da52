import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTabWrap } from "./tab-wrap.ts";

// jsdom lays nothing out: every element counts as drawn but those marked so.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getClientRects").mockImplementation(function (this: HTMLElement) {
    return (this.dataset.undrawn ? [] : [new DOMRect(0, 0, 10, 10)]) as unknown as DOMRectList;
  });
});

let uninstall = () => {};
afterEach(() => {
  uninstall();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

function page(html: string) {
  document.body.innerHTML = html;
  uninstall = installTabWrap();
}

const id = () => (document.activeElement as HTMLElement | null)?.id || "(body)";

function tab(shift = false) {
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

const controls = `
  <button id="a">A</button>
  <button id="off" disabled>Off</button>
  <span id="skip" tabindex="-1">skip</span>
  <input id="b" />
  <button id="undrawn" data-undrawn="1">Undrawn</button>
  <div aria-hidden="true"><button id="hidden">Hidden</button></div>
  <a id="c" href="#c">C</a>`;

describe("Tab at the window's ends", () => {
  it.each([
    ["Tab from the last control", "c", false, "a", true],
    ["Shift+Tab from the first control", "a", true, "c", true],
    ["Tab from the page itself", null, false, "a", true],
    ["Shift+Tab from the page itself", null, true, "c", true],
    ["Tab in the middle", "a", false, "a", false],
    ["Shift+Tab in the middle", "b", true, "b", false],
    ["Tab from a focused element that is no stop", "skip", false, "skip", false],
  ])("%s", (_name, from, shift, to, handled) => {
    page(controls);
    if (from) document.getElementById(from)!.focus();
    expect(tab(shift)).toBe(handled);
    expect(id()).toBe(to);
  });

  it("leaves a modal dialog's own focus trap alone", () => {
    page(`${controls}<div role="dialog" aria-modal="true"><button id="d">D</button></div>`);
    document.getElementById("d")!.focus();
    expect(tab()).toBe(false);
    expect(id()).toBe("d");
  });

  it("does nothing with Ctrl+Tab or once another handler took the key", () => {
    page(controls);
    document.getElementById("c")!.focus();
    const ctrl = new KeyboardEvent("keydown", { key: "Tab", ctrlKey: true, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(ctrl);
    expect(ctrl.defaultPrevented).toBe(false);
    const taken = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    taken.preventDefault();
    document.activeElement!.dispatchEvent(taken);
    expect(id()).toBe("c");
  });
});
