// A row of the prompts table as the SQL service answers it: the defaults of a
// new prompt, with the fields a test cares about laid over them.
export type PromptRow = Record<string, unknown> & { id: string; order: number; created_at: number; updated_at: number };

export function promptRow(id: string, fields: Partial<PromptRow> & { order: number }): PromptRow {
  return {
    id,
    name: id,
    prompt: "",
    shortcut: null,
    provider: "openai",
    model: "gpt-5-nano",
    show_diff: 0,
    diff_mode: "inline",
    diff_algorithm: "word",
    use_selected_text: 1,
    minimal_mode: 0,
    routing_sort: "default",
    pinned_provider: null,
    temperature: null,
    top_p: null,
    max_tokens: null,
    created_at: 0,
    updated_at: 0,
    ...fields,
  };
}
