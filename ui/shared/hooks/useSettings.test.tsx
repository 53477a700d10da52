import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, SettingsStore } from "../stores/settings-store.ts";
import { useSettings } from "./useSettings.ts";

describe("useSettings", () => {
  it("shares one save state among every caller of the window", async () => {
    const store = SettingsStore.getInstance();
    vi.spyOn(store, "getSettings").mockResolvedValue({ ...DEFAULT_SETTINGS });
    let fail = (_error: unknown) => {};
    const update = vi.spyOn(store, "updateSetting").mockImplementationOnce(
      () => new Promise<void>((_resolve, reject) => (fail = reject)),
    );
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    // Two sections of the settings page, each with its own hook.
    const { result } = renderHook(() => ({ sound: useSettings(), streaming: useSettings() }), { wrapper });
    await waitFor(() => expect(result.current.sound.isLoading).toBe(false));

    act(() => result.current.sound.updateSetting.mutate({ key: "SOUND_ENABLED", value: false }));
    await waitFor(() => expect(result.current.streaming.updateSetting.isPending).toBe(true));
    act(() => fail("disk full"));
    await waitFor(() => expect(result.current.streaming.updateSetting.isError).toBe(true));
    expect(result.current.streaming.updateSetting.error).toBe("disk full");
    // A failed save leaves the cached value as it was.
    expect(result.current.streaming.settings.SOUND_ENABLED).toBe(true);

    update.mockResolvedValueOnce(undefined);
    await act(() => result.current.streaming.updateSetting.mutateAsync({ key: "STREAMING_ENABLED", value: false }));
    await waitFor(() => expect(result.current.sound.updateSetting.isError).toBe(false));
    expect(result.current.sound.updateSetting.isSuccess).toBe(true);
    expect(result.current.sound.settings.STREAMING_ENABLED).toBe(false);
  });
});
