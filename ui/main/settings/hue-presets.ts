// The Loading Animation row's swatches, in order; each name is the key under settings.loadingColor.hues.
export const HUE_PRESETS: readonly { hue: number; key: string }[] = [
  { hue: 270, key: "purple" },
  { hue: 240, key: "blue" },
  { hue: 200, key: "sky" },
  { hue: 180, key: "cyan" },
  { hue: 160, key: "teal" },
  { hue: 140, key: "green" },
  { hue: 100, key: "lime" },
  { hue: 70, key: "yellow" },
  { hue: 40, key: "orange" },
  { hue: 15, key: "red" },
  { hue: 350, key: "pink" },
  { hue: 310, key: "magenta" },
];

export const swatchColor = (hue: number) => `oklch(0.7 0.25 ${hue})`;
