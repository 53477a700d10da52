// What the OS information service places in every page before its scripts
// run; no command answers these, so they are read synchronously.

export interface OsValues {
  platform: string;
  os_type: string;
  arch: string;
  family: string;
  version: string;
  exe_extension: string;
  locale: string | null;
}

declare global {
  interface Window {
    __MORVANTIX_OS__?: Readonly<OsValues>;
  }
}

// Outside the program (unit tests, a plain browser) the values of the one
// platform it runs on stand in, with the browser's own language.
function values(): Readonly<OsValues> {
  const given = typeof window === "undefined" ? undefined : window.__MORVANTIX_OS__;
  if (given) return given;
  return {
    platform: "linux",
    os_type: "linux",
    arch: "x86_64",
    family: "unix",
    version: "",
    exe_extension: "",
    locale: typeof navigator === "undefined" ? null : (navigator.language ?? null),
  };
}

export const platform = (): string => values().platform;
export const type = (): string => values().os_type;
export const arch = (): string => values().arch;
export const family = (): string => values().family;
export const version = (): string => values().version;
export const exeExtension = (): string => values().exe_extension;
// A BCP-47 tag, or null when the system names none.
export const locale = (): string | null => values().locale;
