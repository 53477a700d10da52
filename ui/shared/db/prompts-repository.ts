// The prompt library's rows as the pages see them. Deleting a prompt keeps the
// core's per-prompt shortcuts and the tray's prompt list in step with the table.
import { invoke } from "../ipc.ts";
import { getDatabase } from "./database.ts";

export type PromptProvider = "openai" | "openrouter";
export type DiffMode = "inline" | "side-by-side";
export type DiffAlgorithm = "char" | "word";
export type RoutingSort = "default" | "throughput" | "price" | "latency";

export interface Prompt {
  id: string;
  name: string;
  prompt: string;
  order: number;
  shortcut: string | null;
  provider: PromptProvider;
  model: string;
  showDiff: boolean;
  diffMode: DiffMode;
  diffAlgorithm: DiffAlgorithm;
  useSelectedText: boolean;
  minimalMode: boolean;
  routingSort: RoutingSort;
  pinnedProvider: string | null;
  temperature: number | null;
  topP: number | null;
  maxTokens: number | null;
  createdAt: number;
  updatedAt: number;
}

const loadedAt = Date.now();

export const PromptDefaults: Readonly<Prompt> = Object.freeze({
  id: "",
  name: "Untitled Prompt",
  prompt: "",
  order: 0,
  shortcut: null,
  provider: "openai",
  model: "gpt-5-nano",
  showDiff: false,
  diffMode: "inline",
  diffAlgorithm: "word",
  useSelectedText: true,
  minimalMode: false,
  routingSort: "default",
  pinnedProvider: null,
  temperature: null,
  topP: null,
  maxTokens: null,
  createdAt: loadedAt,
  updatedAt: loadedAt,
});

type Row = Record<string, unknown>;

const orDefault = <T>(value: unknown, fallback: T): T => (value === null || value === undefined || value === "" ? fallback : (value as T));
const numberOrNull = (value: unknown): number | null => (typeof value === "number" ? value : null);

export function rowToPrompt(row: Row): Prompt {
  return {
    id: row.id as string,
    name: row.name as string,
    prompt: row.prompt as string,
    order: row.order as number,
    shortcut: (row.shortcut ?? null) as string | null,
    provider: row.provider as PromptProvider,
    model: row.model as string,
    showDiff: Boolean(row.show_diff),
    diffMode: orDefault(row.diff_mode, PromptDefaults.diffMode),
    diffAlgorithm: orDefault(row.diff_algorithm, PromptDefaults.diffAlgorithm),
    useSelectedText: Boolean(row.use_selected_text),
    minimalMode: Boolean(row.minimal_mode),
    routingSort: orDefault(row.routing_sort, PromptDefaults.routingSort),
    pinnedProvider: (row.pinned_provider ?? null) as string | null,
    temperature: numberOrNull(row.temperature),
    topP: numberOrNull(row.top_p),
    maxTokens: numberOrNull(row.max_tokens),
    createdAt: row.created_at as number,
    updatedAt: row.updated_at as number,
  };
}

const hasShortcut = (prompt: Prompt) => typeof prompt.shortcut === "string" && prompt.shortcut !== "";

// Never fails: an unreadable table reads as an empty library.
async function getAllPrompts(): Promise<Prompt[]> {
  try {
    const database = await getDatabase();
    const rows = await database.select<Row>('SELECT * FROM prompts ORDER BY "order" ASC, created_at ASC');
    return rows.map(rowToPrompt);
  } catch (error) {
    console.error("Failed to get prompts:", error);
    return [];
  }
}

async function getPromptById(id: string): Promise<Prompt | null> {
  try {
    const database = await getDatabase();
    const [row] = await database.select<Row>("SELECT * FROM prompts WHERE id = $1", [id]);
    return row ? rowToPrompt(row) : null;
  } catch (error) {
    console.error("Failed to get prompt by id:", error);
    return null;
  }
}

async function deletePrompt(id: string): Promise<boolean> {
  const database = await getDatabase();
  const current = await getPromptById(id);
  if (!current) return false;
  if (hasShortcut(current)) {
    try {
      await invoke("unregister_prompt_shortcut_command", { promptId: id });
    } catch (error) {
      console.error("Failed to unregister shortcut:", error);
    }
  }
  await database.execute("DELETE FROM prompts WHERE id = $1", [id]);
  await normalizeAllOrders();
  await updateTrayMenu();
  return true;
}

// Positions 0, 1, 2 ... in list order; updated_at stays.
async function normalizeAllOrders(): Promise<void> {
  const database = await getDatabase();
  const prompts = await getAllPrompts();
  for (const [index, prompt] of prompts.entries()) {
    if (prompt.order !== index) await database.execute('UPDATE prompts SET "order" = $1 WHERE id = $2', [index, prompt.id]);
  }
}

async function updateTrayMenu(): Promise<void> {
  try {
    const prompts = (await getAllPrompts()).map((prompt) => ({
      id: prompt.id,
      name: prompt.name,
      use_selected_text: prompt.useSelectedText ?? true,
      minimal_mode: prompt.minimalMode ?? false,
    }));
    await invoke("update_tray_prompts", { prompts });
  } catch (error) {
    console.error("Failed to update tray menu:", error);
  }
}

export const PromptsRepository = { getAllPrompts, getPromptById, deletePrompt, normalizeAllOrders, updateTrayMenu };
