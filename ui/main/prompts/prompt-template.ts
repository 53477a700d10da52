// The template routines behind the prompt form's hint and preview. They match
// the variable in any letter case; the core's own substitution takes only the
// lower-case form, so a capitalised variable previews where the core would
// append the input instead.
export const INPUT_VARIABLE = "{{input}}";
export const PREVIEW_MARKER = "[your text]";

const variablePattern = /\{\{input\}\}/gi;

export function hasInputVariable(template: string): boolean {
  return template.toLowerCase().includes(INPUT_VARIABLE);
}

export function buildPromptPreview(template: string): string {
  const trimmed = template.trim();
  if (trimmed === "") return PREVIEW_MARKER;
  if (hasInputVariable(trimmed)) return trimmed.replace(variablePattern, PREVIEW_MARKER);
  return `${trimmed}\n\n${PREVIEW_MARKER}`;
}

// The value after replacing the range [start, end) with the variable, and where the caret goes.
export function insertInputVariable(value: string, start: number, end: number): { value: string; caret: number } {
  const from = Math.max(0, Math.min(start, end, value.length));
  const to = Math.min(value.length, Math.max(start, end));
  return { value: value.slice(0, from) + INPUT_VARIABLE + value.slice(to), caret: from + INPUT_VARIABLE.length };
}
