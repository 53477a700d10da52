import { describe, expect, it } from "vitest";
import { createQueryClient, retryDelayMs } from "./query-client.ts";

describe("createQueryClient", () => {
  it("has the pages' cache defaults", () => {
    const { queries, mutations } = createQueryClient().getDefaultOptions();
    expect(queries).toMatchObject({ staleTime: 0, gcTime: 300_000, retry: 3, refetchOnMount: true, refetchOnWindowFocus: true });
    expect(mutations?.retry).toBe(false);
    expect([0, 1, 2].map(retryDelayMs)).toEqual([1000, 2000, 4000]);
  });

  it("retries a failed read three times, a failed write never", async () => {
    const client = createQueryClient();
    client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 0 } });
    let reads = 0;
    await expect(client.fetchQuery({ queryKey: ["x"], queryFn: () => Promise.reject(new Error(`read ${++reads}`)) })).rejects.toThrow("read 4");
    let writes = 0;
    const mutation = client.getMutationCache().build(client, { mutationFn: () => Promise.reject(new Error(`write ${++writes}`)) });
    await expect(mutation.execute(undefined)).rejects.toThrow("write 1");
  });
});
