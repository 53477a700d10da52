// The parts of the panel's loading band. The band's gradient is drawn once, on
// a square that turns behind four thin windows along the panel's edges, so a
// frame of the animation repaints those edges and restyles nothing else
// (prompt.css draws it while the panel is loading).
export function LoadingBorder() {
  return (
    <div className="loading-border" aria-hidden="true" data-testid="loading-border">
      <span className="loading-border-top">
        <i />
      </span>
      <span className="loading-border-bottom">
        <i />
      </span>
      <span className="loading-border-left">
        <i />
      </span>
      <span className="loading-border-right">
        <i />
      </span>
    </div>
  );
}
