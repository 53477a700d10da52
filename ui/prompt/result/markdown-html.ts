// A block of an answer from Markdown to the HTML tree it is drawn from, with
// the steps react-markdown takes (remark with GitHub's extensions, raw HTML
// as text, safe link addresses, highlighted code). Nothing here draws, so the
// block worker (markdown-worker.ts) runs it as well as the page.
import type { Root as HastRoot } from "hast";
import { urlAttributes } from "html-url-attributes";
import type { Root as MdastRoot } from "mdast";
import { toHast } from "mdast-util-to-hast";
import { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { visit } from "unist-util-visit";
import { rehypeHighlightCode } from "./highlight.ts";
import type { BlocksReply, BlocksRequest } from "./markdown-client.ts";

const parser = unified().use(remarkParse).use(remarkGfm);
const highlight = rehypeHighlightCode();

export function parseMarkdown(text: string): MdastRoot {
  return parser.parse(text);
}

// What react-markdown does to the HTML tree before drawing it.
export function finishHtml(tree: HastRoot) {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type !== "element") return undefined;
    for (const key in urlAttributes) {
      if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(node.properties, key)) continue;
      const test = urlAttributes[key];
      if (test === null || test === undefined || test.includes(node.tagName))
        node.properties[key] = defaultUrlTransform(String(node.properties[key] || ""));
    }
    return undefined;
  });
  highlight(tree);
}

// One block's HTML tree, as the block alone is drawn.
export function blockHtml(text: string): HastRoot {
  const html = toHast(parseMarkdown(text), { allowDangerousHtml: true }) as HastRoot;
  finishHtml(html);
  return html;
}

// A block or two of each kind, parsed once before the blocks that matter: the
// parser's code is compiled as it first runs, which makes the first blocks
// cost several times what later ones do.
export const WARM_UP = [
  "## A heading\n",
  "A paragraph with **strong**, _emphasis_, `code`, ~~struck~~ text, a [link](https://example.com) and https://example.com.\n",
  "- an item\n- [x] a task\n  1. nested\n",
  "| a | b |\n|---|---|\n| 1 | 2 |\n",
  "> a quote\n",
  "```python\nprint(1)\n```\n",
  "```js\nconst a = 1;\n```\n",
  "---\n",
];

// Sends a reply after about this much work.
const BATCH_MS = 8;
// Blocks are parsed together, as one document, about this many characters at
// a time: the parser's set-up for each document costs as much as parsing a
// short block.
export const TOGETHER_CHARS = 8_000;

// A line that may hold a link or footnote definition, after any quote or list
// markers; a text without one has no definitions. A block drawn alone does
// not see another block's definitions, so blocks that may hold one are
// parsed alone.
export const MAY_DEFINE = /^[ \t>*+\-\d.)]*\[[^\]\n]+\]:/m;

// Each block's nodes from one parse of the blocks together, a blank line
// between them, and `after` (definitions, one a line, to make references of
// labels defined elsewhere) past the last block, their nodes left out; null
// where a block's nodes are not exactly those of its text (a block that
// leaves something open takes in the next, or the lines after), or the lines
// after are not one definition each: then each block is parsed alone.
export function togetherRoots(texts: readonly string[], after: readonly string[] = []): MdastRoot[] | null {
  const ends: number[] = [];
  let document = "";
  for (const text of texts) {
    document += text;
    ends.push(document.length);
    document += text.endsWith("\n") ? "\n" : "\n\n";
  }
  const last = document.length;
  for (const line of after) document += `${line}\n\n`;
  const roots: MdastRoot[] = texts.map(() => ({ type: "root", children: [] }));
  let block = 0;
  let added = 0;
  for (const node of parseMarkdown(document).children) {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) return null;
    if (start >= last) {
      if (node.type !== "definition" && node.type !== "footnoteDefinition") return null;
      added++;
      continue;
    }
    while (block < ends.length && start >= (ends[block] ?? 0)) block++;
    const root = roots[block];
    const from = block === 0 ? 0 : (ends[block - 1] ?? 0);
    if (!root || start < from || end > (ends[block] ?? 0)) return null;
    root.children.push(node);
  }
  if (added !== after.length || roots.some((root) => root.children.length === 0)) return null;
  return roots;
}

// Each block's tree from one parse of the blocks together (togetherRoots);
// null where they may define links for one another, which a block drawn
// alone would not see.
function togetherHtml(texts: readonly string[]): HastRoot[] | null {
  const document = texts.join("\n");
  if (MAY_DEFINE.test(document)) return null;
  return (
    togetherRoots(texts)?.map((root) => {
      const html = toHast(root, { allowDangerousHtml: true }) as HastRoot;
      finishHtml(html);
      return html;
    }) ?? null
  );
}

export function withoutPositions(tree: HastRoot): HastRoot {
  visit(tree, (node) => {
    node.position = undefined;
  });
  return tree;
}

// The worker's answer to a request: each block's tree in order, without the
// source positions the page never reads (a third less to copy across), sent
// a few milliseconds' work at a time, so that the page draws the first blocks
// while the rest are parsed.
export function answerBlocks(request: BlocksRequest, post: (reply: BlocksReply) => void) {
  let reply: BlocksReply = { texts: [], htmls: [] };
  let since = performance.now();
  for (let first = 0; first < request.texts.length; ) {
    let end = first;
    for (let characters = 0; end < request.texts.length && characters < TOGETHER_CHARS; ++end) characters += request.texts[end]?.length ?? 0;
    const texts = request.texts.slice(first, end);
    first = end;
    let together: HastRoot[] | null = null;
    try {
      together = texts.length > 1 ? togetherHtml(texts) : null;
    } catch {
      together = null;
    }
    texts.forEach((text, index) => {
      let html: HastRoot | null = together?.[index] ?? null;
      try {
        html ??= blockHtml(text);
        withoutPositions(html);
      } catch {
        html = null; // the page parses it itself and meets the failure there
      }
      reply.texts.push(text);
      reply.htmls.push(html);
    });
    if (performance.now() - since >= BATCH_MS) {
      post(reply);
      reply = { texts: [], htmls: [] };
      since = performance.now();
    }
  }
  if (reply.texts.length > 0) post(reply);
}
