// The Loading Animation row's swatches, in order; the names are shown in English in every language.
export const HUE_PRESETS: readonly { hue: number; name: string }[] = [
  { hue: 270, name: "Purple" },
  { hue: 240, name: "Blue" },
  { hue: 200, name: "Sky" },
  { hue: 180, name: "Cyan" },
  { hue: 160, name: "Teal" },
  { hue: 140, name: "Green" },
  { hue: 100, name: "Lime" },
  { hue: 70, name: "Yellow" },
  { hue: 40, name: "Orange" },
  { hue: 15, name: "Red" },
  { hue: 350, name: "Pink" },
  { hue: 310, name: "Magenta" },
];

export const swatchColor = (hue: number) => `oklch(0.7 0.25 ${hue})`;
