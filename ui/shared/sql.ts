// The SQL service: the preloaded database, its statements run by the core one
// after the other. Values bind by number ($1, $2, … or ?1, ?2, …).
import { invoke } from "./ipc.ts";

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

export class Database {
  // The database URL, e.g. "sqlite:morvantix.db".
  readonly path: string;

  private constructor(path: string) {
    this.path = path;
  }

  // Only the database the core preloads (and migrated at start) can be loaded.
  static async load(url: string): Promise<Database> {
    const loaded = await invoke<string>("plugin:sql|load", { db: url });
    return new Database(loaded);
  }

  // The rows of every statement in the query, each row keyed by column name.
  select<T>(query: string, bindValues: unknown[] = []): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.path, query, values: bindValues });
  }

  execute(query: string, bindValues: unknown[] = []): Promise<QueryResult> {
    return invoke<QueryResult>("plugin:sql|execute", { db: this.path, query, values: bindValues });
  }

  close(): Promise<boolean> {
    return invoke<boolean>("plugin:sql|close", { db: this.path });
  }
}
