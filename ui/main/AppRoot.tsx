// The main window's frame: a strip along the top by which the undecorated window is moved.
export function AppRoot() {
  return <div className="drag-strip" data-drag-region="" />;
}
