import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../query-client.ts";
import { core } from "../testing/fake-core.ts";

vi.mock("../ipc.ts", async () => (await import("../testing/fake-core.ts")).ipcModule());

const { CHECK_EVERY_MS, useAccessibilityPermission } = await import("./useAccessibilityPermission.ts");
const CHECK = "plugin:macos-permissions|check_accessibility_permission";

afterEach(() => {
  vi.useRealTimers();
  core.reset();
  delete window.__MORVANTIX_OS__;
});

// Mounts the hook with the service answering `answers` in turn (the last one
// again after), and counts the checks over `seconds`.
async function checksOver(seconds: number, answers: boolean[]) {
  vi.useFakeTimers();
  let asked = 0;
  core.script = (cmd) => (cmd === CHECK ? (answers[Math.min(asked++, answers.length - 1)] ?? true) : null);
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const { result, unmount } = renderHook(useAccessibilityPermission, { wrapper });
  for (let second = 0; second < seconds; second++) await act(() => vi.advanceTimersByTimeAsync(CHECK_EVERY_MS));
  const seen = result.current.hasAccessibilityPermission;
  unmount();
  return { asked, seen };
}

describe("useAccessibilityPermission", () => {
  it("asks every second until granted, then no more where a grant is for good", async () => {
    expect(await checksOver(5, [false, false, true])).toEqual({ asked: 3, seen: true });
  });

  it("keeps asking every second on macOS, where the permission can be taken back", async () => {
    window.__MORVANTIX_OS__ = { platform: "macos", os_type: "macos", arch: "aarch64", family: "unix", version: "", exe_extension: "", locale: null };
    const { asked, seen } = await checksOver(5, [true]);
    expect(asked).toBeGreaterThanOrEqual(5);
    expect(seen).toBe(true);
  });
});
