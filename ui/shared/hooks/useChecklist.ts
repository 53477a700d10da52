import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";
import { PromptRunsRepository } from "../db/prompt-runs-repository.ts";
import { type as osType } from "../os.ts";
import { ChecklistStore, DEFAULT_CHECKLIST_STATE } from "../stores/checklist-store.ts";
import { checklistProgress, RUNS_THE_CHECKLIST_COUNTS } from "./checklist-items.ts";
import { useAccessibilityPermission } from "./useAccessibilityPermission.ts";
import { useConfiguredProviders } from "./useConfiguredProviders.ts";
import { useGlobalShortcuts } from "./useGlobalShortcuts.ts";
import { useOnboarding } from "./useOnboarding.ts";
import { usePrompts } from "./usePrompts.ts";

export const CHECKLIST_QUERY_KEY = ["checklist"] as const;
export const CHECKLIST_RUNS_QUERY_KEY = ["statistics", "checklist-aggregate"] as const;
const runCountEveryMs = 5000;

export function useChecklist() {
  const client = useQueryClient();
  const store = ChecklistStore.getInstance();
  const stateQuery = useQuery({ queryKey: CHECKLIST_QUERY_KEY, queryFn: () => store.getState() });
  // Polled only while the page is visible (the cache pauses intervals in the
  // background). The count stops at the most runs an item asks for, so each look
  // costs the same however many runs are recorded.
  const runs = useQuery({
    queryKey: CHECKLIST_RUNS_QUERY_KEY,
    queryFn: () => PromptRunsRepository.countRuns({ startDate: 0, endDate: Date.now() }, RUNS_THE_CHECKLIST_COUNTS),
    refetchInterval: runCountEveryMs,
  });
  const { hasAnyApiKey } = useConfiguredProviders();
  const { prompts } = usePrompts();
  const { shortcut } = useGlobalShortcuts();
  const { hasAccessibilityPermission } = useAccessibilityPermission();
  const { isCompleted: isOnboardingComplete } = useOnboarding();

  const state = stateQuery.data ?? DEFAULT_CHECKLIST_STATE;
  const totalRuns = runs.data ?? 0;
  const progress = useMemo(
    () =>
      checklistProgress(state, {
        osType: osType(),
        hasAnyApiKey,
        prompts,
        globalShortcut: shortcut,
        hasAccessibilityPermission: hasAccessibilityPermission === true,
        totalRuns,
      }),
    [state, hasAnyApiKey, prompts, shortcut, hasAccessibilityPermission, totalRuns],
  );

  // Items this instance has seen completed; new ones are recorded in the file.
  const seen = useRef<Set<string> | null>(null);
  seen.current ??= new Set(state.completedItems);
  useEffect(() => {
    const done = progress.items.filter((item) => item.completed).map((item) => item.id);
    const fresh = done.filter((id) => !seen.current?.has(id));
    if (fresh.length === 0) return;
    seen.current = new Set(done);
    store
      .markCompleted(fresh)
      .then(() => client.invalidateQueries({ queryKey: CHECKLIST_QUERY_KEY }))
      .catch((error: unknown) => console.warn("Failed to record checklist progress:", error));
  }, [progress, store, client]);

  // A failed write leaves the shown state as it was; nothing is reported.
  const write = (action: () => Promise<void>) => () =>
    action()
      .then(() => client.invalidateQueries({ queryKey: CHECKLIST_QUERY_KEY }))
      .catch((error: unknown) => console.warn("Failed to update the checklist:", error));

  return {
    ...progress,
    isDismissed: state.dismissed,
    isCollapsed: state.collapsed,
    isOnboardingComplete,
    dismiss: write(() => store.setDismissed()),
    toggleCollapse: write(() => store.setCollapsed(!state.collapsed)),
    markTabVisited: (tab: string) => write(() => store.markTabVisited(tab))(),
    undismiss: write(() => store.undismiss()),
    reset: write(() => store.reset()),
  };
}
