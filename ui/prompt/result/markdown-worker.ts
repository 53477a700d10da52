// The answers' blocks parsed, and long documents rendered, off the page's thread (markdown-client.ts).
import type { WorkerReply, WorkerRequest } from "./markdown-client.ts";
import { answerRequests } from "./markdown-document.ts";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage: (reply: WorkerReply) => void;
};

const answer = answerRequests((reply) => scope.postMessage(reply));
scope.onmessage = ({ data }) => answer(data);
