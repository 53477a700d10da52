// Types of the harness's core helpers, for the data tests written in TypeScript.
import type { ChildProcess } from "node:child_process";

export interface Bridge {
  base: string;
  token: string;
}

export function startCore(executable: string, home: string): { child: ChildProcess; ready: Promise<Bridge>; output: string[] };
export function stopCore(child: ChildProcess): Promise<void>;
export function pageUrl(bridge: Bridge, file: string, query?: Record<string, string>): string;
export function control(bridge: Bridge, route: string, body?: unknown): Promise<any>;
export const stuckMs: number;
export function notYet(saw: unknown): unknown;
export function eventually<T>(probe: () => T | Promise<T>, what: string, timeoutMs?: number): Promise<T>;
export function invokeAsMain(bridge: Bridge, cmd: string, args?: unknown): Promise<any>;
