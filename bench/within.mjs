// Every wait of a bench ends: `within` gives up after `limit` ms with an
// error that says what did not come, so that one broken part prints a line
// and the rest still runs.
export class Missing extends Error {}

export async function within(limit, what, body) {
  let timer;
  try {
    return await Promise.race([
      body(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Missing(`${what} did not come within ${(limit / 1000).toFixed(0)} s`)), limit);
      }),
    ]);
  } finally {
    clearTimeout(timer);
  }
}

// The first line of why a part was not measured.
export const reason = (error) => (error instanceof Missing ? error.message : String(error?.message ?? error).split("\n")[0]);
