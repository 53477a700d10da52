// Opens one store file at most once per page: callers that arrive while the
// open runs share it, and the handle is kept for the page's lifetime.
import { Store } from "../store.ts";

export type FailedOpen = "remember" | "retry";

export class StoreOpener {
  readonly file: string;
  readonly #defaults: Record<string, unknown> | undefined;
  readonly #onFailure: FailedOpen;
  #handle: Store | undefined;
  #pending: Promise<Store> | undefined;

  // A remembered failure fails every later call with the same error until the page is loaded again.
  constructor(file: string, defaults: Record<string, unknown> | undefined, onFailure: FailedOpen) {
    this.file = file;
    this.#defaults = defaults;
    this.#onFailure = onFailure;
  }

  open(): Promise<Store> {
    if (this.#handle) return Promise.resolve(this.#handle);
    if (this.#pending) return this.#pending;
    const pending = Store.load(this.file, this.#defaults ? { defaults: this.#defaults } : undefined).then(
      (store) => {
        this.#handle = store;
        this.#pending = undefined;
        return store;
      },
      (error: unknown) => {
        if (this.#onFailure === "retry") this.#pending = undefined;
        throw error;
      },
    );
    this.#pending = pending;
    return pending;
  }
}
