// The answers' blocks parsed off the page's thread (markdown-client.ts).
import { answerBlocks } from "./markdown-html.ts";
import type { BlocksReply, BlocksRequest } from "./markdown-client.ts";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<BlocksRequest>) => void) | null;
  postMessage: (reply: BlocksReply) => void;
};

scope.onmessage = ({ data }) => answerBlocks(data, (reply) => scope.postMessage(reply));
