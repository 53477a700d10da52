// The strip along the top edge by which the undecorated window is moved.
export function DragStrip() {
  return <div data-drag-region="" aria-hidden className="fixed inset-x-0 top-0 z-40 h-12 select-none" />;
}
