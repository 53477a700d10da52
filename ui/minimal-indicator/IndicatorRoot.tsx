export function IndicatorRoot() {
  return null;
}
