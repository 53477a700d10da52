// The data services against the real core: morvantix-headless with its SQL
// service over a real SQLite file. Run by the build's tests, which name the
// executable in MORVANTIX_HEADLESS. One time zone with a DST change, shared by
// the tests and the core they start (SQLite's 'localtime' follows it).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["shared/**/*.core.test.ts"],
    benchmark: { include: ["../bench/*.bench.ts"] },
    env: { TZ: "Europe/Berlin" },
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
