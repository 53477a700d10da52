// checklist.json: the getting-started checklist's progress, survives restarts.
import type { Store } from "../store.ts";
import { StoreOpener } from "./store-opener.ts";

export interface ChecklistState {
  dismissed: boolean;
  collapsed: boolean;
  completedItems: string[]; // ids seen completed at least once; shrinks only by a reset
  visitedTabs: string[]; // main-window pages opened ("history", "statistics")
}

export const DEFAULT_CHECKLIST_STATE: Readonly<ChecklistState> = Object.freeze({
  dismissed: false,
  collapsed: false,
  completedItems: [],
  visitedTabs: [],
});

function ids(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

export class ChecklistStore {
  static #instance: ChecklistStore | undefined;
  readonly #opener = new StoreOpener("checklist.json", undefined, "retry");
  // Writes run one after the other: several views of the page record at the
  // same moment, and a read-then-set pair must not overwrite another's ids.
  #writes: Promise<unknown> = Promise.resolve();

  static getInstance(): ChecklistStore {
    ChecklistStore.#instance ??= new ChecklistStore();
    return ChecklistStore.#instance;
  }

  async getState(): Promise<ChecklistState> {
    const store = await this.#opener.open();
    const [dismissed, collapsed, completedItems, visitedTabs] = await Promise.all([
      store.get("dismissed"),
      store.get("collapsed"),
      store.get("completedItems"),
      store.get("visitedTabs"),
    ]);
    return {
      dismissed: dismissed === true,
      collapsed: collapsed === true,
      completedItems: ids(completedItems),
      visitedTabs: ids(visitedTabs),
    };
  }

  // The stored ids first, then the new ones in the given order; saved even when nothing was added.
  markCompleted(itemIds: readonly string[]): Promise<void> {
    return this.#serial(async (store) => {
      const merged = ids(await store.get("completedItems"));
      for (const id of itemIds) if (!merged.includes(id)) merged.push(id);
      await store.set("completedItems", merged);
      await store.save();
    });
  }

  markTabVisited(tab: string): Promise<void> {
    return this.#serial(async (store) => {
      const visited = ids(await store.get("visitedTabs"));
      if (visited.includes(tab)) return;
      await store.set("visitedTabs", [...visited, tab]);
      await store.save();
    });
  }

  async setCollapsed(collapsed: boolean): Promise<void> {
    await this.#write({ collapsed });
  }

  async setDismissed(): Promise<void> {
    await this.#write({ dismissed: true });
  }

  async undismiss(): Promise<void> {
    await this.#write({ dismissed: false });
  }

  async reset(): Promise<void> {
    await this.#write({ ...DEFAULT_CHECKLIST_STATE, completedItems: [], visitedTabs: [] });
  }

  #write(values: Partial<ChecklistState>): Promise<void> {
    return this.#serial(async (store) => {
      for (const [key, value] of Object.entries(values)) await store.set(key, value);
      await store.save();
    });
  }

  // A failed write fails only its own caller; the next one still runs.
  #serial(write: (store: Store) => Promise<void>): Promise<void> {
    const run = this.#writes.then(async () => write(await this.#opener.open()));
    this.#writes = run.catch(() => undefined);
    return run;
  }
}
