// Which letter the user's keyboard layout prints on each letter position, for
// showing shortcuts only (they are stored by position). Seeded from the page's
// languages, then learned from every key the user presses in the page.
import { useSyncExternalStore } from "react";
import { platform } from "../os.ts";
import { formatAccelerator } from "./accelerator.ts";

// German-style layouts swap Y and Z; French AZERTY swaps A with Q and Z with
// W (French wins for Z when both kinds of language are listed).
export function seedLayoutLetterMap(languages: readonly string[]): Map<string, string> {
  const map = new Map<string, string>();
  if (languages.some((tag) => /^(de|at|hu|cs|sk)\b/i.test(tag))) map.set("Z", "Y").set("Y", "Z");
  if (languages.some((tag) => /^fr\b/i.test(tag))) map.set("Q", "A").set("A", "Q").set("W", "Z").set("Z", "W");
  return map;
}

function pageLanguages(): readonly string[] {
  try {
    if (navigator.languages?.length) return navigator.languages;
    return navigator.language ? [navigator.language] : [];
  } catch {
    return [];
  }
}

const letters: Map<string, string> = seedLayoutLetterMap(pageLanguages());
let version = 0;
const subscribers = new Set<() => void>();

function changed() {
  version++;
  for (const subscriber of subscribers) subscriber();
}

export function learnLayoutLetter(event: Pick<KeyboardEvent, "code" | "key" | "altKey">): void {
  if (!event.code?.startsWith("Key") || event.altKey || !/^[A-Za-z]$/.test(event.key)) return;
  const position = event.code.slice(3);
  const produced = event.key.toUpperCase();
  const shown = position === produced ? undefined : produced;
  if (letters.get(position) === shown) return;
  if (shown === undefined) letters.delete(position);
  else letters.set(position, shown);
  changed();
}

// Before every other key handler of the page, and never in their way.
if (typeof window !== "undefined")
  window.addEventListener("keydown", (event) => learnLayoutLetter(event), { capture: true, passive: true });

export function formatShortcut(text: string | null | undefined): string {
  return formatAccelerator(text, { macos: platform() === "macos", letters });
}

// formatShortcut for components: they draw again when a letter is learned.
export function useFormatShortcut(): (text: string | null | undefined) => string {
  useSyncExternalStore(
    (subscriber) => {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
    () => version,
  );
  return formatShortcut;
}
