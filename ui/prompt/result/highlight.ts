// Code highlighting for the rendered answers: a small rehype step around the
// highlighter's syntax trees, with a fixed set of languages. The output is
// elements with classes only, so the page's style policy needs no inline styles.
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import type { Element, ElementContent, Root } from "hast";
import HighlightJs from "highlight.js/lib/core";
import { createLowlight } from "lowlight";

const languages = { bash, c, cpp, css, go, java, javascript, json, markdown, python, rust, sql, typescript, xml, yaml };
const lowlight = createLowlight(languages);
// The same grammars, asked only where a piece of code leaves the highlighter.
const states = HighlightJs.newInstance();
for (const [name, grammar] of Object.entries(languages)) states.registerLanguage(name, grammar);

// Beyond this size a block is shown plain: highlighting it would hold up the window.
export const HIGHLIGHT_LIMIT = 100_000;

export function languageOf(className: unknown): string | null {
  const classes = Array.isArray(className) ? className.join(" ") : typeof className === "string" ? className : "";
  const match = /language-(\w+)/.exec(classes);
  return match?.[1] ?? null;
}

function textOf(node: ElementContent): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function highlightCode(code: Element) {
  const language = languageOf(code.properties.className);
  if (!language || !lowlight.registered(language)) return;
  const text = code.children.map(textOf).join("");
  if (text.length > HIGHLIGHT_LIMIT) return;
  try {
    const tree = lowlight.highlight(language, text);
    code.children = tree.children as ElementContent[];
    const classes = Array.isArray(code.properties.className) ? code.properties.className : [];
    code.properties.className = [...classes, "hljs"];
  } catch {
    // an unexpected grammar failure leaves the plain text
  }
}

// Whether the highlighter is back at the language's top after `code`: code
// after it is then highlighted alone as it would be after `code`.
export function endsAtTop(language: string, code: string): boolean {
  const grammar = states.getLanguage(language);
  if (!grammar) return true;
  try {
    return states.highlight(code, { language, ignoreIllegals: true })._top === grammar;
  } catch {
    return false;
  }
}

export function canHighlight(language: string, code: string): boolean {
  return lowlight.registered(language) && code.length <= HIGHLIGHT_LIMIT;
}

// A piece of code highlighted as the answers' code blocks are, or null when
// the language is not known.
export function highlightChunk(language: string, code: string): Root | null {
  if (!lowlight.registered(language)) return null;
  try {
    return lowlight.highlight(language, code);
  } catch {
    return null;
  }
}

function walk(node: Root | Element) {
  for (const child of node.children) {
    if (child.type !== "element") continue;
    if (child.tagName === "pre")
      for (const inner of child.children) if (inner.type === "element" && inner.tagName === "code") highlightCode(inner);
    walk(child);
  }
}

export function rehypeHighlightCode() {
  return (tree: Root) => walk(tree);
}
