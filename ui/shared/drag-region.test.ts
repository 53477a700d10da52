import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn((_cmd: string) => Promise.resolve(null)));
vi.mock("./ipc.ts", () => ({ invoke }));

const { installDragRegions } = await import("./drag-region.ts");

function press(target: Element, init: MouseEventInit) {
  const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("drag regions", () => {
  beforeAll(() => installDragRegions());
  beforeEach(() => {
    invoke.mockClear();
    document.body.innerHTML = `
      <div id="strip" data-drag-region=""><button id="inside">x</button></div>
      <div id="named" data-drag-region="true"></div>
      <div id="off" data-drag-region="false"></div>
      <div id="plain"></div>`;
  });

  const element = (id: string) => document.getElementById(id)!;

  it.each([
    ["strip", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["named", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    ["strip", { button: 0, detail: 2 }, ["plugin:window|internal_toggle_maximize"]],
    ["strip", { button: 2, detail: 1 }, []],
    ["off", { button: 0, detail: 1 }, []],
    ["plain", { button: 0, detail: 1 }, []],
    ["inside", { button: 0, detail: 1 }, []],
  ])("a press on #%s with %o calls %o", (id, init, calls) => {
    press(element(id), init);
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(calls);
  });

  it("takes two quick first presses on one element as a double press", () => {
    // After the window manager's move grab some engines report the second press with detail 1.
    press(element("named"), { button: 0, detail: 1, screenX: 40, screenY: 10 });
    press(element("named"), { button: 0, detail: 1, screenX: 41, screenY: 10 });
    press(element("named"), { button: 0, detail: 1, screenX: 300, screenY: 10 });
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|start_dragging",
    ]);
  });

  it("keeps the press from selecting text when it starts a drag", () => {
    expect(press(element("strip"), { button: 0, detail: 1 }).defaultPrevented).toBe(true);
    expect(press(element("plain"), { button: 0, detail: 1 }).defaultPrevented).toBe(false);
  });
});
