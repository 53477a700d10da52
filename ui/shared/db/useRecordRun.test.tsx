import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, expect, it, vi } from "vitest";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { useRecordRun } = await import("./useRecordRun.ts");

beforeEach(() => {
  core.reset();
  core.script = (cmd) => (cmd === "plugin:sql|load" ? "sqlite:morvantix.db" : { rowsAffected: 1, lastInsertId: null });
});

const run = (n: number) => ({
  promptId: "p",
  promptName: "Prompt",
  promptText: "Fix: {{input}}",
  inputText: `input ${n}`,
  resultText: `answer ${n}`,
  provider: "openai",
  model: "m",
  tokens: { total: 0, input: 0, output: 0 },
  durationMs: 5,
});

// A window that records a run after every answer all day keeps no record of
// the runs it wrote: only the newest, which the hook's observer holds.
it("keeps none of the recorded runs' texts once the next run is recorded", async () => {
  const client = new QueryClient({ defaultOptions: { mutations: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const { result } = renderHook(() => useRecordRun(), { wrapper });
  for (let n = 1; n <= 3; n++) await act(() => result.current.mutateAsync(run(n)));
  await waitFor(() => expect(client.getMutationCache().getAll()).toHaveLength(1));
  expect(client.getMutationCache().getAll()[0]?.state.variables).toMatchObject({ inputText: "input 3" });
});
