// Undecorated windows are moved by pressing on elements marked data-drag-region
// (any value but "false"); a double press toggles maximizing instead.
import { invoke } from "./ipc.ts";

const attribute = "data-drag-region";

function isDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const value = target.getAttribute(attribute);
  return value !== null && value !== "false";
}

function report(command: string) {
  return (error: unknown) => console.warn(`${command} failed: ${String(error)}`);
}

// The window manager's move grab swallows the release of the first press, so
// some engines count the second press as a new first one: double presses are
// also recognised by their own timing and distance.
const doublePressMs = 500;
const doublePressDistance = 4;
let lastPress: { target: EventTarget | null; time: number; x: number; y: number } | null = null;

function isSecondPress(event: MouseEvent): boolean {
  const previous = lastPress;
  lastPress = { target: event.target, time: event.timeStamp, x: event.screenX, y: event.screenY };
  if (event.detail === 2) return true;
  if (!previous || previous.target !== event.target) return false;
  return (
    event.timeStamp - previous.time <= doublePressMs &&
    Math.abs(event.screenX - previous.x) <= doublePressDistance &&
    Math.abs(event.screenY - previous.y) <= doublePressDistance
  );
}

function onMouseDown(event: MouseEvent) {
  // Only the marked element itself: its buttons and fields keep their clicks.
  if (event.button !== 0 || !isDragRegion(event.target)) return;
  if (isSecondPress(event)) {
    lastPress = null;
    invoke("plugin:window|internal_toggle_maximize").catch(report("internal_toggle_maximize"));
    return;
  }
  // Keeps the press from selecting text while the window manager moves the window.
  event.preventDefault();
  invoke("plugin:window|start_dragging").catch(report("start_dragging"));
}

let installed = false;

export function installDragRegions() {
  if (installed) return;
  installed = true;
  document.addEventListener("mousedown", onMouseDown);
}
