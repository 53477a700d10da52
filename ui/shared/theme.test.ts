// The theme's colours against WCAG AA: 4.5:1 for text on its ground, 3:1 for
// the parts of a control that show it and its state.
import { describe, expect, it } from "vitest";

// Read from the disc: the test runner turns an imported style sheet, raw or
// not, into an empty text. The page code's types know no Node modules, hence
// the module name in a variable.
const fsModule = "node:fs";
const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as { readFileSync(path: string, encoding: "utf8"): string };
const themeText = readFileSync(decodeURIComponent(import.meta.url.replace(/^file:\/\//, "").replace(/[^/]*$/, "theme.css")), "utf8");

type Look = "light" | "dark";

function tokens(selector: string): Map<string, string> {
  const start = themeText.indexOf(`${selector} {`);
  const body = themeText.slice(start, themeText.indexOf("}", start));
  return new Map([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((match) => [match[1]!, match[2]!.trim()]));
}

const looks: Record<Look, Map<string, string>> = { light: tokens(":root"), dark: tokens(".dark") };

// oklch(L% C h) to linear sRGB, clipped to the gamut as a screen shows it.
function linearRgb(value: string): [number, number, number] {
  const match = /^oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)$/.exec(value);
  if (!match) throw new Error(`not an opaque oklch colour: ${value}`);
  const lightness = Number(match[1]) / 100;
  const chroma = Number(match[2]);
  const hue = (Number(match[3]) * Math.PI) / 180;
  const a = chroma * Math.cos(hue);
  const b = chroma * Math.sin(hue);
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (x: number) => Math.min(1, Math.max(0, x));
  return [
    clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ];
}

function luminance(value: string): number {
  const [r, g, b] = linearRgb(value);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(look: Look, front: string, back: string): number {
  const colour = (name: string) => {
    const value = looks[look].get(name);
    if (value === undefined) throw new Error(`--${name} is missing in the ${look} look`);
    return value;
  };
  const [x, y] = [luminance(colour(front)), luminance(colour(back))].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
}

const text = 4.5;
const control = 3;

describe("the theme's contrast", () => {
  it("computes the known ratios of black, white and grey", () => {
    expect(luminance("oklch(100% 0 0)")).toBeCloseTo(1, 3);
    expect(luminance("oklch(0% 0 0)")).toBeCloseTo(0, 6);
    // sRGB rgb(119, 119, 119) is oklch(56.96% 0 0): 4.48:1 on white
    const grey = luminance("oklch(56.96% 0 0)");
    expect(1.05 / (grey + 0.05)).toBeCloseTo(4.48, 1);
  });

  it.each<[Look, string, string, number]>([
    ["light", "foreground", "background", text],
    ["light", "card-foreground", "card", text],
    ["light", "muted-foreground", "card", text],
    ["light", "muted-foreground", "muted", text],
    ["light", "primary-foreground", "primary", text],
    ["light", "secondary-foreground", "secondary", text],
    ["light", "destructive-foreground", "destructive", text],
    ["light", "destructive", "card", text],
    ["light", "brand-foreground", "brand", text],
    ["light", "popover-foreground", "popover", text],
    ["light", "primary", "card", control],
    ["light", "switch-off", "card", control],
    ["light", "switch-off", "background", control], // the thumb on the off track
    ["dark", "foreground", "background", text],
    ["dark", "card-foreground", "card", text],
    ["dark", "muted-foreground", "card", text],
    ["dark", "muted-foreground", "muted", text],
    ["dark", "primary-foreground", "primary", text],
    ["dark", "secondary-foreground", "secondary", text],
    ["dark", "destructive-foreground", "destructive", text],
    ["dark", "destructive", "card", text],
    ["dark", "brand-foreground", "brand", text],
    ["dark", "popover-foreground", "popover", text],
    ["dark", "primary", "card", control],
    ["dark", "switch-off", "card", control],
    ["dark", "switch-off", "foreground", control], // the thumb on the off track
  ])("%s: --%s on --%s reaches %d:1", (look, front, back, minimum) => {
    expect(contrast(look, front, back)).toBeGreaterThanOrEqual(minimum);
  });
});
