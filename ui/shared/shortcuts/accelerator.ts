// Accelerator text, the one form of a shortcut: one to three modifiers in the
// order they were pressed, then one key named by its physical position, joined
// by "+". It is stored, handed to the core's shortcut commands and shown.

export type ModifierName = "CommandOrControl" | "Alt" | "Shift";

const modifierKeys = new Set([
  "Control",
  "Alt",
  "Shift",
  "Meta",
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
]);

export function isModifierKey(name: string): boolean {
  return modifierKeys.has(name);
}

// The Windows (or Command) key counts as Control.
export function modifierKind(name: string): ModifierName | null {
  if (!isModifierKey(name)) return null;
  if (name.startsWith("Control") || name.startsWith("Meta")) return "CommandOrControl";
  return name.startsWith("Alt") ? "Alt" : "Shift";
}

// The accelerator's name of a physical key (a KeyboardEvent `code`), whatever
// character the layout gives it.
export function keyNameFromEvent({ code }: { code: string }): string {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code.startsWith("Numpad")) return `Num${code.slice(6)}`;
  if (code.startsWith("Arrow")) return code.slice(5);
  return code;
}

// The names a recorder shows for its held keys: one modifier of each kind in
// the order first held (left and right merged, so no kind is crowded out),
// then the first other key held.
export function shownKeys(held: Iterable<string>): string[] {
  const kinds = new Set<ModifierName>();
  const modifiers: string[] = [];
  let key: string | undefined;
  for (const name of held) {
    const kind = modifierKind(name);
    if (kind === null) key ??= name;
    else if (!kinds.has(kind)) {
      kinds.add(kind);
      modifiers.push(name);
    }
  }
  return key === undefined ? modifiers : [...modifiers, key];
}

export function toAccelerator(names: readonly string[]): string {
  const modifiers: ModifierName[] = [];
  const keys: string[] = [];
  for (const name of names) {
    const kind = modifierKind(name);
    if (kind === null) keys.push(name);
    else if (!modifiers.includes(kind)) modifiers.push(kind);
  }
  return [...modifiers, ...keys].join("+");
}

export function isCompleteCombination(names: readonly string[]): boolean {
  return names.some((name) => isModifierKey(name)) && names.some((name) => !isModifierKey(name));
}

export interface ReservedShortcut {
  modifiers: readonly ModifierName[];
  key: string;
}

// Combinations the desktop's own editing and window handling depend on.
export const RESERVED_SHORTCUTS: readonly ReservedShortcut[] = Object.freeze(
  (
    [
      [["CommandOrControl"], "C"],
      [["CommandOrControl"], "V"],
      [["CommandOrControl"], "X"],
      [["CommandOrControl"], "Z"],
      [["CommandOrControl", "Shift"], "Z"],
      [["CommandOrControl"], "A"],
      [["CommandOrControl"], "S"],
      [["CommandOrControl"], "P"],
      [["CommandOrControl"], "F"],
      [["CommandOrControl"], "Q"],
      [["CommandOrControl"], "W"],
      [["CommandOrControl"], "N"],
      [["CommandOrControl"], "T"],
      [["CommandOrControl"], "Tab"],
      [["CommandOrControl", "Shift"], "T"],
      [["CommandOrControl"], "H"],
      [["CommandOrControl"], "M"],
      [["CommandOrControl"], "Space"],
    ] as const
  ).map(([modifiers, key]) => Object.freeze({ modifiers, key })),
);

// The order of the modifiers does not matter; the key's letter case does.
export function isReservedShortcut(text: string): boolean {
  const parts = text.split("+");
  const key = parts.pop();
  const modifiers = [...parts].sort();
  return RESERVED_SHORTCUTS.some((row) => {
    const wanted = [...row.modifiers].sort();
    return row.key === key && wanted.length === modifiers.length && wanted.every((name, i) => name === modifiers[i]);
  });
}

const symbols: Record<ModifierName, { other: string; macos: string }> = {
  CommandOrControl: { other: "Ctrl", macos: "⌘" },
  Alt: { other: "Alt", macos: "⌥" },
  Shift: { other: "Shift", macos: "⇧" },
};

// The display form: modifiers by their platform names, letters as the
// keyboard layout labels those keys.
export function formatAccelerator(
  text: string | null | undefined,
  { macos, letters }: { macos: boolean; letters: ReadonlyMap<string, string> },
): string {
  if (!text) return "";
  return text
    .split("+")
    .map((part) => {
      const symbol = symbols[part as ModifierName];
      if (symbol) return macos ? symbol.macos : symbol.other;
      return letters.get(part) ?? part;
    })
    .join(" + ");
}
