// The band that replaces the panel's border while a run is under way: its gradient,
// drawn once and turned by prompt.css (the angle variable stays at its 0deg fallback).

export function loadingBorderGradient(mode: string, hue: number): string {
  if (mode === "rainbow")
    return [
      "conic-gradient(from var(--loading-angle, 0deg)",
      "transparent 0deg",
      "oklch(0.7 0.25 0 / 0.15) 20deg",
      "oklch(0.75 0.3 60 / 0.9) 40deg",
      "oklch(0.78 0.3 120) 60deg",
      "oklch(0.78 0.3 180) 80deg",
      "oklch(0.75 0.3 240 / 0.9) 100deg",
      "oklch(0.7 0.25 300 / 0.15) 120deg",
      "transparent 140deg)",
    ].join(", ");
  return [
    "conic-gradient(from var(--loading-angle, 0deg)",
    "transparent 0deg",
    `oklch(0.7 0.25 ${hue} / 0.15) 20deg`,
    `oklch(0.78 0.3 ${hue}) 70deg`,
    `oklch(0.7 0.25 ${hue} / 0.15) 120deg`,
    "transparent 140deg)",
  ].join(", ");
}

export const randomHue = (): number => Math.floor(Math.random() * 360);
