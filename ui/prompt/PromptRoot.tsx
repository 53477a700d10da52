export function PromptRoot() {
  return null;
}
