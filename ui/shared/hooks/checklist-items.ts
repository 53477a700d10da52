// The getting-started checklist's rules: which items show, and when each counts as done.
import type { ChecklistState } from "../stores/checklist-store.ts";

export const CHECKLIST_ITEM_IDS = [
  "add-api-key",
  "create-prompt",
  "add-shortcut",
  "grant-accessibility",
  "setup-universal-shortcut",
  "run-first-prompt",
  "view-history",
  "view-statistics",
  "run-five-prompts",
] as const;

export type ChecklistItemId = (typeof CHECKLIST_ITEM_IDS)[number];

export interface ChecklistItem {
  id: ChecklistItemId;
  completed: boolean;
}

// The most runs any item asks for: a larger count ticks nothing more.
export const RUNS_THE_CHECKLIST_COUNTS = 5;

// What the other parts of the program report right now.
export interface ChecklistSources {
  osType: string;
  hasAnyApiKey: boolean;
  prompts: readonly { shortcut?: string | null }[];
  globalShortcut: string | null;
  hasAccessibilityPermission: boolean;
  totalRuns: number;
}

export interface ChecklistProgress {
  items: ChecklistItem[];
  completedCount: number;
  totalCount: number;
  isAllComplete: boolean;
}

function liveRule(id: ChecklistItemId, sources: ChecklistSources, state: ChecklistState): boolean {
  switch (id) {
    case "add-api-key":
      return sources.hasAnyApiKey;
    case "create-prompt":
      return sources.prompts.length > 0;
    case "add-shortcut":
      return sources.prompts.some((prompt) => typeof prompt.shortcut === "string" && prompt.shortcut !== "");
    case "grant-accessibility":
      return sources.hasAccessibilityPermission;
    case "setup-universal-shortcut":
      return sources.globalShortcut !== null && sources.globalShortcut.trim() !== "";
    case "run-first-prompt":
      return sources.totalRuns >= 1;
    case "view-history":
      return state.visitedTabs.includes("history");
    case "view-statistics":
      return state.visitedTabs.includes("statistics");
    case "run-five-prompts":
      return sources.totalRuns >= RUNS_THE_CHECKLIST_COUNTS;
  }
}

// Completion is sticky: an item recorded once stays done when its rule no longer holds.
export function checklistProgress(state: ChecklistState, sources: ChecklistSources): ChecklistProgress {
  const visible = CHECKLIST_ITEM_IDS.filter((id) => id !== "grant-accessibility" || sources.osType === "macos");
  const items = visible.map((id) => ({ id, completed: state.completedItems.includes(id) || liveRule(id, sources, state) }));
  const completedCount = items.filter((item) => item.completed).length;
  return { items, completedCount, totalCount: items.length, isAllComplete: completedCount === items.length };
}
