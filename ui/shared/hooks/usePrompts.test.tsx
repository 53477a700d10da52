import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";
import { promptRow } from "../testing/prompt-rows.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { usePrompts } = await import("./usePrompts.ts");

const row = (id: string, order: number, createdAt: number) => promptRow(id, { order, created_at: createdAt, updated_at: createdAt });

// The core's table, and a write that waits until the test settles it.
let table: ReturnType<typeof row>[];
let settleWrite: { resolve(value: unknown): void; reject(error: string): void } | undefined;
let listReads = 0;
let holdReads = false;
let heldReads: (() => void)[] = [];

beforeEach(() => {
  core.reset();
  table = [row("a", 0, 1), row("b", 1, 2), row("c", 1, 0)];
  listReads = 0;
  holdReads = false;
  heldReads = [];
  core.script = (cmd, args) => {
    if (cmd === "plugin:sql|load") return "sqlite:morvantix.db";
    const query = String(args.query ?? "");
    if (cmd === "plugin:sql|select" && query.includes("WHERE id = $1")) return table.filter((r) => r.id === (args.values as unknown[])[0]);
    if (cmd === "plugin:sql|select" && query.startsWith("SELECT * FROM prompts ORDER BY")) {
      listReads++;
      const list = () => [...table].sort((x, y) => x.order - y.order || x.created_at - y.created_at);
      if (holdReads) return new Promise((resolve) => heldReads.push(() => resolve(list())));
      return list();
    }
    if (cmd === "plugin:sql|execute" && /^(UPDATE prompts SET name|DELETE)/.test(query))
      return new Promise((resolve, reject) => (settleWrite = { resolve, reject }));
    if (cmd === "plugin:sql|execute") return { rowsAffected: 1, lastInsertId: null };
    return null;
  };
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

async function mounted() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const hook = renderHook(() => usePrompts(), { wrapper });
  await waitFor(() => expect(hook.result.current.prompts).toHaveLength(3));
  return hook;
}

const names = (prompts: { id: string }[]) => prompts.map((prompt) => prompt.id);

describe("usePrompts", () => {
  it.each([
    {
      name: "an edit moving a prompt shows at once in list order",
      act: (hook: Awaited<ReturnType<typeof mounted>>) => hook.result.current.updatePrompt.mutate({ id: "a", updates: { order: 2 } }),
      shown: ["c", "b", "a"],
    },
    {
      name: "a deletion shows at once",
      act: (hook: Awaited<ReturnType<typeof mounted>>) => hook.result.current.deletePrompt.mutate("b"),
      shown: ["a", "c"],
    },
  ])("$name, is undone when the database refuses it, and the list is read again", async ({ act: change, shown }) => {
    const hook = await mounted();
    // Equal positions keep creation order: c was created before b.
    expect(names(hook.result.current.prompts)).toEqual(["a", "c", "b"]);
    act(() => change(hook));
    await waitFor(() => expect(names(hook.result.current.prompts)).toEqual(shown));
    // The re-read is held: what shows meanwhile is the rollback's doing.
    const readsBefore = listReads;
    holdReads = true;
    act(() => settleWrite!.reject("error returned from database: (code: 5) database is locked"));
    await waitFor(() => expect(listReads).toBeGreaterThan(readsBefore));
    expect(names(hook.result.current.prompts)).toEqual(["a", "c", "b"]);
    act(() => heldReads.forEach((answer) => answer()));
    const failed = () => [hook.result.current.updatePrompt, hook.result.current.deletePrompt].find((m) => m.isError);
    await waitFor(() => expect(failed()?.error).toBe("error returned from database: (code: 5) database is locked"));
  });

  it("keeps the edit that the database accepted, with the record it wrote", async () => {
    const hook = await mounted();
    let done: Promise<unknown> | undefined;
    act(() => {
      done = hook.result.current.updatePrompt.mutateAsync({ id: "b", updates: { name: "Renamed" } });
    });
    await waitFor(() => expect(hook.result.current.prompts.find((p) => p.id === "b")?.name).toBe("Renamed"));
    table[1] = { ...table[1]!, name: "Renamed" };
    await act(async () => {
      settleWrite!.resolve({ rowsAffected: 1, lastInsertId: null });
      await done;
    });
    await waitFor(() => expect(hook.result.current.updatePrompt.isSuccess).toBe(true));
    expect(hook.result.current.prompts.find((p) => p.id === "b")).toMatchObject({ name: "Renamed", createdAt: 2 });
  });
});
