// The prompt library's rows as the pages see them. Every change keeps the core's
// per-prompt shortcuts and the tray's prompt list in step with the table.
import { invoke } from "../ipc.ts";
import { getDatabase } from "./database.ts";

export const PROMPT_PROVIDERS = ["openai", "openrouter"] as const;
export const ROUTING_SORTS = ["default", "throughput", "price", "latency"] as const;

export type PromptProvider = (typeof PROMPT_PROVIDERS)[number];
export type DiffMode = "inline" | "side-by-side";
export type DiffAlgorithm = "char" | "word";
export type RoutingSort = (typeof ROUTING_SORTS)[number];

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

// The tray's record of one prompt.
export interface PromptMenuItem {
  id: string;
  name: string;
  use_selected_text: boolean;
  minimal_mode: boolean;
}

const hasShortcut = (prompt: Partial<Prompt>) => typeof prompt.shortcut === "string" && prompt.shortcut !== "";

// The record with every field the changes give; a field given as undefined keeps its value.
function overlay(record: Prompt, changes: Partial<Prompt>): Prompt {
  const merged = { ...record };
  for (const [key, value] of Object.entries(changes)) if (value !== undefined) Object.assign(merged, { [key]: value });
  return merged;
}

const flag = (value: boolean) => (value ? 1 : 0);

// The values of the columns from name to max_tokens, in table order.
function editableValues(record: Prompt): unknown[] {
  return [
    record.name,
    record.prompt,
    record.order,
    record.shortcut,
    record.provider,
    record.model,
    flag(record.showDiff),
    record.diffMode,
    record.diffAlgorithm,
    flag(record.useSelectedText),
    flag(record.minimalMode),
    record.routingSort,
    record.pinnedProvider,
    record.temperature,
    record.topP,
    record.maxTokens,
  ];
}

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

// The row is written first; a shortcut the core refuses then fails the call, but
// only after the tray has the new prompt, so the library and the tray agree.
async function registerAndUpdateTray(record: Prompt): Promise<void> {
  if (hasShortcut(record)) {
    try {
      await registerShortcutForPrompt(record);
    } catch (error) {
      await updateTrayMenu();
      throw error;
    }
  }
  await updateTrayMenu();
}

// Appended after the last position unless the input names one; id and times are always new.
async function createPrompt(input: Partial<Prompt>): Promise<Prompt> {
  const database = await getDatabase();
  const now = Date.now();
  const id = crypto.randomUUID();
  let order = input.order;
  if (order === undefined || order === null) {
    const [row] = await database.select<Row>('SELECT MAX("order") as max_order FROM prompts');
    order = typeof row?.max_order === "number" ? row.max_order + 1 : 0;
  }
  const record: Prompt = { ...overlay({ ...PromptDefaults }, input), id, order, createdAt: now, updatedAt: now };
  await database.execute(
    'INSERT INTO prompts (id, name, prompt, "order", shortcut, provider, model, show_diff, diff_mode, diff_algorithm, ' +
      "use_selected_text, minimal_mode, routing_sort, pinned_provider, temperature, top_p, max_tokens, created_at, updated_at) " +
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)",
    [record.id, ...editableValues(record), record.createdAt, record.updatedAt],
  );
  await registerAndUpdateTray(record);
  return record;
}

// Null when no prompt has the id. The shortcut is registered again after every
// edit so that the core's registration carries the prompt's current flags.
async function updatePrompt(id: string, updates: Partial<Prompt>): Promise<Prompt | null> {
  const database = await getDatabase();
  const current = await getPromptById(id);
  if (!current) return null;
  const record: Prompt = { ...overlay(current, updates), id: current.id, createdAt: current.createdAt, updatedAt: Date.now() };
  await database.execute(
    'UPDATE prompts SET name = $1, prompt = $2, "order" = $3, shortcut = $4, provider = $5, model = $6, show_diff = $7, ' +
      "diff_mode = $8, diff_algorithm = $9, use_selected_text = $10, minimal_mode = $11, routing_sort = $12, " +
      "pinned_provider = $13, temperature = $14, top_p = $15, max_tokens = $16, updated_at = $17 WHERE id = $18",
    [...editableValues(record), record.updatedAt, id],
  );
  if (hasShortcut(current)) await unregisterShortcut(id);
  await registerAndUpdateTray(record);
  return record;
}

// A failed unregistration is only logged: the core drops it at its next refresh.
async function unregisterShortcut(promptId: string): Promise<void> {
  try {
    await invoke("unregister_prompt_shortcut_command", { promptId });
  } catch (error) {
    console.error("Failed to unregister shortcut:", error);
  }
}

async function deletePrompt(id: string): Promise<boolean> {
  const database = await getDatabase();
  const current = await getPromptById(id);
  if (!current) return false;
  if (hasShortcut(current)) await unregisterShortcut(id);
  await database.execute("DELETE FROM prompts WHERE id = $1", [id]);
  await normalizeAllOrders();
  await updateTrayMenu();
  return true;
}

// Every listed prompt takes its index as its position, all in one statement so
// that a refused write (a locked database) leaves the old order whole. An id
// listed twice takes its last index; unknown ids change nothing, and prompts
// left out keep their positions.
async function reorderPrompts(ids: string[]): Promise<Prompt[]> {
  const database = await getDatabase();
  await database.execute(
    'UPDATE prompts SET "order" = (SELECT MAX(key) FROM json_each($1) WHERE value = prompts.id), updated_at = $2 ' +
      "WHERE id IN (SELECT value FROM json_each($1))",
    [JSON.stringify(ids), Date.now()],
  );
  await updateTrayMenu();
  return getAllPrompts();
}

// Positions 0, 1, 2 ... in list order, in one statement; updated_at stays.
async function normalizeAllOrders(): Promise<void> {
  const database = await getDatabase();
  await database.execute(
    'UPDATE prompts SET "order" = ranked.position FROM ' +
      '(SELECT id, ROW_NUMBER() OVER (ORDER BY "order" ASC, created_at ASC) - 1 AS position FROM prompts) AS ranked ' +
      'WHERE prompts.id = ranked.id AND prompts."order" != ranked.position',
  );
}

async function registerShortcutForPrompt(prompt: Partial<Prompt>): Promise<void> {
  if (!hasShortcut(prompt)) return;
  try {
    await invoke("register_prompt_shortcut_command", {
      promptId: prompt.id,
      shortcut: prompt.shortcut,
      useSelectedText: prompt.useSelectedText ?? true,
      minimalMode: prompt.minimalMode ?? false,
    });
  } catch (error) {
    console.error(`Failed to register shortcut for prompt "${prompt.name}":`, error);
    throw error;
  }
}

function toMenuItem(prompt: Prompt): PromptMenuItem {
  return {
    id: prompt.id,
    name: prompt.name,
    use_selected_text: prompt.useSelectedText ?? true,
    minimal_mode: prompt.minimalMode ?? false,
  };
}

// The whole list, in list order; a failure is only logged.
async function updateTrayMenu(): Promise<void> {
  try {
    const prompts = (await getAllPrompts()).map(toMenuItem);
    await invoke("update_tray_prompts", { prompts });
  } catch (error) {
    console.error("Failed to update tray menu:", error);
  }
}

export const PromptsRepository = {
  getAllPrompts,
  getPromptById,
  createPrompt,
  updatePrompt,
  deletePrompt,
  reorderPrompts,
  normalizeAllOrders,
  registerShortcutForPrompt,
  updateTrayMenu,
};
