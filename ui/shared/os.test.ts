import { afterEach, describe, expect, it } from "vitest";
import * as os from "./os.ts";

const desktop = Object.freeze({
  platform: "linux",
  os_type: "linux",
  arch: "aarch64",
  family: "unix",
  version: "12",
  exe_extension: "",
  locale: null,
});

afterEach(() => {
  delete window.__MORVANTIX_OS__;
});

describe("os", () => {
  it("reads the values the core placed in the page", () => {
    window.__MORVANTIX_OS__ = desktop;
    expect([os.platform(), os.type(), os.arch(), os.family(), os.version(), os.exeExtension(), os.locale()]).toEqual([
      "linux", "linux", "aarch64", "unix", "12", "", null,
    ]);
  });

  it("stands in with the browser's language outside the program", () => {
    expect(os.platform()).toBe("linux");
    expect(os.locale()).toBe(navigator.language);
  });
});
