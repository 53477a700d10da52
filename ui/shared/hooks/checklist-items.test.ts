import { describe, expect, it } from "vitest";
import { DEFAULT_CHECKLIST_STATE, type ChecklistState } from "../stores/checklist-store.ts";
import { checklistProgress, type ChecklistSources } from "./checklist-items.ts";

const nothing: ChecklistSources = {
  osType: "linux",
  hasAnyApiKey: false,
  prompts: [],
  globalShortcut: null,
  hasAccessibilityPermission: true,
  totalRuns: 0,
};

const done = (state: Partial<ChecklistState>, sources: Partial<ChecklistSources>) =>
  checklistProgress({ ...DEFAULT_CHECKLIST_STATE, ...state }, { ...nothing, ...sources })
    .items.filter((item) => item.completed)
    .map((item) => item.id);

describe("the getting-started checklist", () => {
  it.each([
    ["linux", 8],
    ["windows", 8],
    ["macos", 9],
  ])("on %s a fresh install shows 0 of %i", (osType, total) => {
    const progress = checklistProgress(DEFAULT_CHECKLIST_STATE, { ...nothing, osType, hasAccessibilityPermission: false });
    expect([progress.completedCount, progress.totalCount, progress.isAllComplete]).toEqual([0, total, false]);
    expect(progress.items.some((item) => item.id === "grant-accessibility")).toBe(osType === "macos");
  });

  it.each([
    ["a stored key", {}, { hasAnyApiKey: true }, ["add-api-key"]],
    ["a prompt without a shortcut", {}, { prompts: [{ shortcut: null }, { shortcut: "" }] }, ["create-prompt"]],
    ["a prompt with a shortcut", {}, { prompts: [{ shortcut: "Alt+K" }] }, ["create-prompt", "add-shortcut"]],
    ["a blank global shortcut", {}, { globalShortcut: "   " }, []],
    ["a global shortcut", {}, { globalShortcut: "Alt+Space" }, ["setup-universal-shortcut"]],
    ["four runs", {}, { totalRuns: 4 }, ["run-first-prompt"]],
    ["five runs", {}, { totalRuns: 5 }, ["run-first-prompt", "run-five-prompts"]],
    ["both pages visited", { visitedTabs: ["statistics", "history"] }, {}, ["view-history", "view-statistics"]],
    ["a prompt deleted after it was recorded", { completedItems: ["create-prompt"] }, { prompts: [] }, ["create-prompt"]],
  ])("%s completes %j", (_case, state, sources, expected) => {
    expect(done(state, sources)).toEqual(expected);
  });

  it("does not count a recorded item that is not shown here", () => {
    const progress = checklistProgress({ ...DEFAULT_CHECKLIST_STATE, completedItems: ["grant-accessibility", "add-api-key"] }, nothing);
    expect([progress.completedCount, progress.totalCount]).toEqual([1, 8]);
  });

  it("is complete when every shown item is done", () => {
    const progress = checklistProgress(
      { ...DEFAULT_CHECKLIST_STATE, visitedTabs: ["history", "statistics"] },
      { ...nothing, hasAnyApiKey: true, prompts: [{ shortcut: "Alt+K" }], globalShortcut: "Alt+Space", totalRuns: 5 },
    );
    expect([progress.completedCount, progress.totalCount, progress.isAllComplete]).toEqual([8, 8, true]);
  });
});
