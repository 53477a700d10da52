// Joins class names, skipping falsy ones, and lets a later Tailwind class win
// over an earlier one of the same property ("px-4" then "px-2" gives "px-2"),
// so a caller's className overrides a component's own classes.
import { twMerge } from "tailwind-merge";

export type ClassValue = string | number | bigint | null | boolean | undefined | ClassValue[] | Record<string, unknown>;

function collect(value: ClassValue, out: string[]) {
  if (!value && value !== 0) return;
  if (typeof value === "string" || typeof value === "number" || typeof value === "bigint") {
    out.push(String(value));
    return;
  }
  if (Array.isArray(value)) {
    for (const inner of value) collect(inner, out);
    return;
  }
  if (typeof value === "object") for (const [name, on] of Object.entries(value)) if (on) out.push(name);
}

export function cn(...values: ClassValue[]): string {
  const out: string[] = [];
  collect(values, out);
  return twMerge(out.join(" "));
}
