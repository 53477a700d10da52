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

function onMouseDown(event: MouseEvent) {
  // Only the marked element itself: its buttons and fields keep their clicks.
  if (event.button !== 0 || !isDragRegion(event.target)) return;
  if (event.detail === 2) {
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
