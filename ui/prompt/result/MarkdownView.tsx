// Model output as GitHub-flavoured Markdown: raw HTML is shown as text, link
// addresses other than the safe schemes are dropped, code blocks are
// highlighted and get a copy button. A very large block is shown as plain text.
import { Check, Copy } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import { useTranslation } from "react-i18next";
import remarkGfm from "remark-gfm";
import { cn } from "../../shared/cn.ts";
import { invoke } from "../../shared/ipc.ts";
import { rehypeHighlightCode, languageOf } from "./highlight.ts";
import { blocksOf, emptySplit, splitBlocks } from "./markdown-blocks.ts";
import { MarkdownLink } from "./MarkdownLink.tsx";

export const COPIED_MS = 2000;

function textContent(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textContent).join("");
  if (node && typeof node === "object" && "props" in node)
    return textContent((node.props as { children?: ReactNode }).children);
  return "";
}

function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const label = copied ? t("markdown.copied") : t("markdown.copyCode");
  const copy = () => {
    invoke("plugin:clipboard-manager|write_text", { text }).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (error: unknown) => console.error("Failed to copy code:", error),
    );
  };
  return (
    <button
      type="button"
      onClick={copy}
      aria-label={label}
      className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-muted-foreground hover:bg-secondary hover:text-foreground"
    >
      {copied ? <Check className="size-3" aria-hidden /> : <Copy className="size-3" aria-hidden />}
      {label}
    </button>
  );
}

function CodeFrame({ language, className, code, children }: { language: string; className?: string; code: string; children: ReactNode }) {
  return (
    <div className="code-block my-2 overflow-hidden rounded-md border border-border bg-muted/50" data-language={language}>
      <div className="flex items-center justify-between border-b border-border px-2 py-0.5">
        <span className="font-mono text-[11px] text-muted-foreground">{language}</span>
        <CopyButton text={code} />
      </div>
      <pre className="thin-scroll overflow-x-auto p-2 text-[13px] leading-normal">
        <code className={className}>{children}</code>
      </pre>
    </div>
  );
}

const components: Components = {
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children }) => {
    const language = languageOf(className);
    if (!className?.includes("language-") || !language)
      return <code className="inline-code whitespace-pre-wrap">{children}</code>;
    const code = textContent(children);
    return (
      <CodeFrame language={language} className={className} code={code}>
        {children}
      </CodeFrame>
    );
  },
  a: MarkdownLink,
};

const remarkPlugins = [remarkGfm];
const rehypePlugins = [rehypeHighlightCode];

// Blocks beyond this size are drawn as plain text: parsing them would hold the
// window up for a second or more.
export const PLAIN_BLOCK_LIMIT = 100_000;

const FENCED = /^ {0,3}(`{3,}|~{3,})[ \t]*(\w*)[^\n]*\n([\s\S]*?)(?:\n {0,3}\1[`~]*[ \t]*)?\n*$/;

function PlainBlock({ text }: { text: string }) {
  const fenced = FENCED.exec(text);
  if (fenced?.[2]) {
    const code = `${fenced[3] ?? ""}\n`;
    return (
      <CodeFrame language={fenced[2]} className={`language-${fenced[2]}`} code={code}>
        {code}
      </CodeFrame>
    );
  }
  return <p className="whitespace-pre-wrap">{fenced ? fenced[3] : text}</p>;
}

const Block = memo(function Block({ text }: { text: string }) {
  if (text.length > PLAIN_BLOCK_LIMIT) return <PlainBlock text={text} />;
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {text}
    </Markdown>
  );
});

export interface MarkdownViewProps {
  children: string;
  className?: string;
  // While the text grows, only its last block is drawn anew.
  streaming?: boolean;
}

export function MarkdownView({ children, className, streaming = false }: MarkdownViewProps) {
  const split = useRef(emptySplit());
  const blockwise = streaming || children.length > PLAIN_BLOCK_LIMIT;
  const blocks = useMemo(() => {
    if (!blockwise) return null;
    split.current = splitBlocks(split.current, children);
    return blocksOf(split.current);
  }, [children, blockwise]);
  return (
    <div className={cn("md-prose prompt-markdown text-sm", className)} data-testid="markdown">
      {blocks ? blocks.map((block, index) => <Block key={index} text={block} />) : <Block text={children} />}
    </div>
  );
}
