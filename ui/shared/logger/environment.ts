// The environment dump of the debug log: which providers have a key (never the
// key itself), the monitors, the page's window and the network.
import { getPassword } from "../keyring.ts";
import { API_KEY_PROVIDERS, KEYRING_ACCOUNT } from "../settings/api-keys.ts";
import * as win from "../window.ts";

type Log = (category: string, message: string) => Promise<void>;

export function onlineLine(): string {
  return `Online: ${navigator.onLine ? "true" : "false"}`;
}

async function keyPresence(provider: string): Promise<string> {
  try {
    const secret = await getPassword(provider, KEYRING_ACCOUNT);
    return `${provider}=${secret ? "configured" : "not configured"}`;
  } catch {
    return `${provider}=error`;
  }
}

const size = ({ width, height }: win.PhysicalSize) => `${width}x${height}`;

async function monitorLines(): Promise<string[]> {
  const [monitors, current] = await Promise.all([win.availableMonitors(), win.currentMonitor()]);
  const lines = [`Monitor count: ${monitors.length}`];
  if (current) {
    lines.push(
      `Current monitor: ${current.name ?? "unnamed"}, size=${size(current.size)}, scale=${current.scaleFactor}, ` +
        `position=(${current.position.x}, ${current.position.y})`,
    );
  }
  if (monitors.length > 1) {
    monitors.forEach((monitor, i) =>
      lines.push(`  Monitor ${i + 1}: ${monitor.name ?? "unnamed"}, size=${size(monitor.size)}, scale=${monitor.scaleFactor}`),
    );
  }
  return lines;
}

async function windowLine(): Promise<string> {
  const [inner, outer, position, scale, visible, focused] = await Promise.all([
    win.innerSize(),
    win.outerSize(),
    win.outerPosition(),
    win.scaleFactor(),
    win.isVisible(),
    win.isFocused(),
  ]);
  return (
    `Inner size: ${size(inner)}, outer size: ${size(outer)}, position: (${position.x}, ${position.y}), ` +
    `scale: ${scale}, visible: ${visible}, focused: ${focused}`
  );
}

// Each line is sent, and waited for, before the next is made.
export async function dumpFrontendEnvironment(log: Log): Promise<void> {
  await log("FRONTEND", "=== Frontend Environment Info ===");
  const keys: string[] = [];
  for (const provider of API_KEY_PROVIDERS) keys.push(await keyPresence(provider));
  await log("API_KEYS", keys.join(", "));
  let display: string[];
  try {
    display = await monitorLines();
  } catch (error) {
    display = [`Failed to get monitor info: ${String(error)}`];
  }
  for (const line of display) await log("DISPLAY", line);
  let windowInfo: string;
  try {
    windowInfo = await windowLine();
  } catch (error) {
    windowInfo = `Failed to get window info: ${String(error)}`;
  }
  await log("WINDOW", windowInfo);
  await log("NETWORK", onlineLine());
  await log("FRONTEND", "=== End Frontend Info ===");
}
