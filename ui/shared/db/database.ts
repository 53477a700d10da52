// The window's one handle of the database the core opened and migrated at start.
import { Database } from "../sql.ts";

export const DATABASE_URL = "sqlite:morvantix.db";

let handle: Database | undefined;
let loading: Promise<Database> | undefined;

// Concurrent first callers share one load; a failed load is retried by the next call.
export function getDatabase(): Promise<Database> {
  if (handle) return Promise.resolve(handle);
  if (loading) return loading;
  loading = Database.load(DATABASE_URL).then(
    (database) => {
      handle = database;
      loading = undefined;
      return database;
    },
    (error: unknown) => {
      loading = undefined;
      console.error("Failed to load database:", error);
      throw error;
    },
  );
  return loading;
}
