// The prompt window's diffs, computed off the page's thread: a long diff never
// holds up the window, and a new request ends an obsolete one with its worker.
import { computeBoundedDiff, DIFF_BOUNDS } from "./segments.ts";
import type { DiffReply, DiffRequest } from "./diff-client.ts";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<DiffRequest>) => void) | null;
  postMessage: (reply: DiffReply) => void;
};

scope.onmessage = ({ data }) => {
  const outcome = computeBoundedDiff(data.oldText, data.newText, data.algorithm, { ...DIFF_BOUNDS, now: () => performance.now() });
  scope.postMessage({ id: data.id, outcome });
};
