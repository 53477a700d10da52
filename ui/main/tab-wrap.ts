// Tab from the window's last control goes to its first, Shift+Tab from the
// first to the last. Without this the focus leaves the page for the web view
// around it, a stop that shows nothing, before it comes back. A modal dialog
// keeps the focus within itself and is left alone.

const candidates = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable='true']";

// The controls Tab stops at, in document order.
export function tabStops(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(candidates)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !(element instanceof HTMLInputElement && element.type === "hidden") &&
      element.closest("[inert], [hidden], [aria-hidden='true']") === null &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== "hidden",
  );
}

const modalOpen = () => document.querySelector("[role=dialog][aria-modal=true], [role=alertdialog]") !== null;

function wrap(event: KeyboardEvent) {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented || modalOpen()) return;
  const stops = tabStops();
  if (stops.length === 0) return;
  const first = stops[0]!;
  const last = stops[stops.length - 1]!;
  const active = document.activeElement;
  // From nowhere (the page itself), Tab starts at an end; from inside, only the ends wrap.
  const nowhere = active === null || active === document.body;
  const next = event.shiftKey ? (nowhere || active === first ? last : null) : nowhere || active === last ? first : null;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

// Returns the uninstall.
export function installTabWrap(): () => void {
  window.addEventListener("keydown", wrap);
  return () => window.removeEventListener("keydown", wrap);
}
