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

// Sends a reply after about this much work.
const BATCH_MS = 8;

// The worker's answer to a request: each block's tree in order, without the
// source positions the page never reads (a third less to copy across), sent
// a few milliseconds' work at a time, so that the page draws the first blocks
// while the rest are parsed.
export function answerBlocks(request: BlocksRequest, post: (reply: BlocksReply) => void) {
  let reply: BlocksReply = { texts: [], htmls: [] };
  let since = performance.now();
  for (const text of request.texts) {
    let html: HastRoot | null;
    try {
      html = blockHtml(text);
      visit(html, (node) => {
        node.position = undefined;
      });
    } catch {
      html = null; // the page parses it itself and meets the failure there
    }
    reply.texts.push(text);
    reply.htmls.push(html);
    if (performance.now() - since >= BATCH_MS) {
      post(reply);
      reply = { texts: [], htmls: [] };
      since = performance.now();
    }
  }
  if (reply.texts.length > 0) post(reply);
}
