/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const here = (path: string) => resolve(import.meta.dirname, path);

// The sounds live at the top of the repository, beside the icons; the pages
// request them as /sounds/<file>.
const soundsDir = here("../sounds");
const soundTypes: Record<string, string> = { ".mp3": "audio/mpeg", ".wav": "audio/wav" };

function soundFiles(): string[] {
  return readdirSync(soundsDir).filter((name) => Object.keys(soundTypes).some((ext) => name.endsWith(ext)));
}

function sounds(): Plugin {
  return {
    name: "morvantix-sounds",
    configureServer(server) {
      server.middlewares.use("/sounds", (request, response, next) => {
        const name = decodeURIComponent((request.url ?? "").replace(/^\//, "").replace(/\?.*$/, ""));
        if (!soundFiles().includes(name)) return next();
        response.setHeader("Content-Type", soundTypes[name.slice(name.lastIndexOf("."))] ?? "application/octet-stream");
        response.end(readFileSync(resolve(soundsDir, name)));
      });
    },
    generateBundle() {
      for (const name of soundFiles())
        this.emitFile({ type: "asset", fileName: `sounds/${name}`, source: readFileSync(resolve(soundsDir, name)) });
    },
  };
}

// The fonts keep the names the embedded set documents; everything else is [name]-[hash].
const fontNames: Record<string, string> = {
  "geist-latin-wght-normal.woff2": "GeistVF",
  "geist-mono-latin-wght-normal.woff2": "GeistMonoVF",
};

function assetFileName(asset: { names: string[] }): string {
  const font = asset.names.map((name) => fontNames[name]).find((name) => name !== undefined);
  return font ? `assets/${font}-[hash][extname]` : "assets/[name]-[hash][extname]";
}

// The pages and the bundles each of them loads. Rolldown's automatic splitting
// puts every module into the bundle of the set of pages that reach it, and only
// that keeps its runtime helpers (React is CommonJS) inside the bundle all pages
// load: manual code-splitting groups would give the helpers a chunk of their own.
const pages = { main: "index.html", prompt: "prompt.html", "minimal-indicator": "minimal-indicator.html" };
const sharedBundles: Record<string, string[]> = {
  event: ["main", "prompt", "minimal-indicator"], // what every page reaches: the UI runtime first of all
  "debug-logger": ["main", "prompt"], // what main and prompt share and the indicator never loads
};

// A page preloads the shared bundles it imports in the order of `sharedBundles`:
// the runtime every page needs first, then what builds on it.
function preloadOrder(_file: string, dependencies: string[]): string[] {
  const names = Object.keys(sharedBundles);
  const rank = (file: string) => names.findIndex((name) => file.startsWith(`assets/${name}-`));
  return [...dependencies].sort((a, b) => rank(a) - rank(b));
}

function chunkFileName(chunk: { moduleIds: string[] }): string {
  const runtime = chunk.moduleIds.some((id) => /[\\/]node_modules[\\/]react-dom[\\/]/.test(id));
  return `assets/${runtime ? "event" : "debug-logger"}-[hash].js`;
}

interface ChunkLike {
  type: "chunk";
  fileName: string;
  name: string;
  isEntry: boolean;
  imports: string[];
  dynamicImports: string[];
}

// Fails the build when the bundles stop matching the embedded set's fixed list:
// one bundle per page, "event" loaded by every page, "debug-logger" by main and
// prompt only, and nothing else.
function bundleLayout(): Plugin {
  return {
    name: "morvantix-bundle-layout",
    apply: "build",
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((item) => item.type === "chunk") as unknown as ChunkLike[];
      const problems: string[] = [];
      const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
      const reach = new Map<string, string[]>(); // chunk file -> pages that load it
      for (const entry of chunks.filter((chunk) => chunk.isEntry)) {
        const seen = new Set<string>();
        const walk = (file: string) => {
          if (seen.has(file)) return;
          seen.add(file);
          for (const next of byFile.get(file)?.imports ?? []) walk(next);
        };
        walk(entry.fileName);
        for (const file of seen) reach.set(file, [...(reach.get(file) ?? []), entry.name]);
      }
      for (const chunk of chunks) {
        if (chunk.dynamicImports.length > 0) problems.push(`${chunk.fileName} imports code lazily`);
        if (chunk.isEntry) {
          if (!(chunk.name in pages)) problems.push(`unexpected entry ${chunk.name}`);
          continue;
        }
        const name = chunk.fileName.replace(/^assets\//, "").replace(/-[A-Za-z0-9_-]{8}\.js$/, "");
        const expected = sharedBundles[name];
        const actual = (reach.get(chunk.fileName) ?? []).sort();
        if (!expected) problems.push(`unexpected bundle ${chunk.fileName}`);
        else if (actual.join() !== [...expected].sort().join())
          problems.push(`${chunk.fileName} is loaded by ${actual.join(", ")}, expected ${expected.join(", ")}`);
      }
      const files = chunks.map((chunk) => chunk.fileName.replace(/^assets\//, "").replace(/-[A-Za-z0-9_-]{8}\.js$/, ""));
      for (const name of [...Object.keys(pages), ...Object.keys(sharedBundles)])
        if (files.filter((file) => file === name).length !== 1) problems.push(`expected exactly one ${name} bundle`);
      if (problems.length > 0) this.error(`The script bundles do not match the embedded set:\n  ${problems.join("\n  ")}`);
    },
  };
}

// A worker has no document: the packages that decode through one are taken in
// the form their packages name for workers (the answers' Markdown worker
// decodes character references).
const workerForms = ["decode-named-character-reference"];

function workerExports(): Plugin {
  return {
    name: "morvantix-worker-exports",
    enforce: "pre",
    resolveId(source) {
      if (!workerForms.includes(source)) return null;
      const folder = here(`node_modules/${source}`);
      const exports = (JSON.parse(readFileSync(resolve(folder, "package.json"), "utf8")) as { exports: Record<string, string> }).exports;
      const entry = exports.worker;
      if (!entry) throw new Error(`${source} names no form for workers`);
      return resolve(folder, entry);
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), sounds(), bundleLayout()],
  worker: { plugins: () => [workerExports()] },
  base: "/",
  build: {
    target: "chrome120",
    sourcemap: false,
    assetsInlineLimit: 0, // fonts stay files, never data: URLs
    // The web views preload natively; no extra script.
    modulePreload: { polyfill: false, resolveDependencies: preloadOrder },
    rolldownOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, here(file)])),
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: chunkFileName,
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["{shared,main,prompt,minimal-indicator}/**/*.test.{ts,tsx}"],
    // The tests against the real core have a configuration of their own.
    exclude: ["**/node_modules/**", "**/*.core.test.ts"],
    // A loaded or small machine renders jsdom slowly; a case fails on what it
    // checks, not on the clock.
    testTimeout: 120_000,
    setupFiles: ["./shared/testing/setup.ts"],
  },
});
