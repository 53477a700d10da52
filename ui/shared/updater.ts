// The updater service and the restart, as the pages call them: a check for
// the release on offer, then its download and install with progress events.
import { Channel, invoke } from "./ipc.ts";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength?: number } }
  | { event: "Finished" };

export interface CheckOptions {
  allowDowngrades?: boolean;
  headers?: Record<string, string>;
}

interface Offer {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly #rid: number;

  constructor(offer: Offer) {
    this.#rid = offer.rid;
    this.version = offer.version;
    this.currentVersion = offer.currentVersion;
    this.date = offer.date;
    this.body = offer.body;
  }

  // Downloads, verifies the signature and installs; rejects on any failure.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke<null>("plugin:updater|download_and_install", { rid: this.#rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }
}

// The update on offer, or null.
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const offer = await invoke<Offer | null>("plugin:updater|check", {
    allowDowngrades: options.allowDowngrades ?? false,
    headers: options.headers ?? {},
  });
  return offer ? new Update(offer) : null;
}

// Starts the program again (the installed version once an update is in place).
export function relaunch(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}
