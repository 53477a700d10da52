// The parts of the panel's loading band. The band's gradient is drawn once, on
// a square that turns behind four thin windows along the panel's edges, so a
// frame of the animation repaints those edges and restyles nothing else
// (prompt.css draws it while the panel is loading).
const EDGES = ["top", "bottom", "left", "right"] as const;

export function LoadingBorder() {
  return (
    <div className="loading-border" aria-hidden="true" data-testid="loading-border">
      {EDGES.map((edge) => (
        <span key={edge} className={`loading-border-${edge}`}>
          <i />
        </span>
      ))}
    </div>
  );
}
