// A model provider on 127.0.0.1 for the prompt window's tests: OpenAI's
// responses endpoint and OpenRouter's chat endpoint, streamed or in one
// answer, following the replies the test queues. Every request is kept with
// its decoded body. Peers are held to a small request size and an idle limit,
// like any server of ours.
import { createServer } from "node:http";

const defaultBodyLimit = 1 << 20;
const catalogue = [
  { id: "acme/tiny", name: "Acme: Tiny", architecture: { input_modalities: ["text"], output_modalities: ["text"] } },
  { id: "acme/vision", name: "Acme: Vision", architecture: { input_modalities: ["image"], output_modalities: ["text"] } },
];
const idleMs = 10_000;

// reply: {deltas: string[], delayMs?, together?, ready?, hold?, error?, cut?, onDelta?} | {status, body} | {text, delayMs?} | {drop: true},
// each with `after?`: a promise the answer waits for (nothing is sent before).
// `error` ends a stream with that error after its pieces; `cut` ends it after
// them without the provider's end of the answer (the connection closes);
// `onDelta(index)` is called as each piece is written; `together: n` writes n
// pieces at a time, as a fast provider's packets carry many (the double's own
// pace then stays far below what reads them); `ready: true` makes the whole
// stream's bytes when the reply is queued and writes them at once, as fast as
// the socket takes them, so that what reads them is all a figure shows
// (`onDelta`, `delayMs`, `together` and `hold` are then of no use). The catalogue is at
// GET /api/v1/models (`catalogueAsked` counts its requests), answered at once
// or, after `holdCatalogue()`, once the function it returns is called. `bodyLimit`: the largest request body taken.
export async function startProviderDouble({ bodyLimit = defaultBodyLimit } = {}) {
  const requests = [];
  const queue = [];
  const open = new Set();
  const settings = { catalogueHeld: Promise.resolve(), catalogueAsked: 0 };
  const server = createServer((request, response) => {
    request.setTimeout(idleMs, () => request.destroy());
    let size = 0;
    const chunks = [];
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > bodyLimit) {
        response.writeHead(413).end();
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => {
      if (response.writableEnded) return;
      if (request.method === "GET" && request.url === "/api/v1/models") {
        // The pages read the catalogue from their own origin: allowed across origins.
        settings.catalogueAsked += 1;
        settings.catalogueHeld.then(() => {
          if (response.destroyed) return;
          response.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
          response.end(JSON.stringify({ data: catalogue }));
        });
        return;
      }
      let body = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        response.writeHead(400).end();
        return;
      }
      const record = { method: request.method, path: request.url, body, closed: false, receivedAt: Date.now() };
      requests.push(record);
      request.socket.on("close", () => (record.closed = true));
      const reply = queue.shift() ?? { deltas: ["ok"] };
      const chat = request.url === "/api/v1/chat/completions";
      const go = () => {
        if (response.destroyed) return;
        if (reply.delayMs && !reply.deltas) setTimeout(() => !response.destroyed && answer(reply, body, response, chat), reply.delayMs);
        else answer(reply, body, response, chat);
      };
      if (reply.after) reply.after.then(go);
      else go();
    });
  });
  server.on("connection", (socket) => {
    open.add(socket);
    socket.on("close", () => open.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    queue,
    reply(...replies) {
      for (const reply of replies) {
        if (reply.ready) reply.bytes = { responses: Buffer.from(streamBytes(reply, formats.responses)), chat: Buffer.from(streamBytes(reply, formats.chat)) };
      }
      queue.push(...replies);
    },
    // How many times the catalogue was asked for.
    get catalogueAsked() {
      return settings.catalogueAsked;
    },
    // The catalogue waits until the function returned is called.
    holdCatalogue() {
      let release;
      settings.catalogueHeld = new Promise((resolve) => (release = resolve));
      return release;
    },
    stop() {
      for (const socket of open) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const usage = (text) => ({ input_tokens: 7, output_tokens: Math.max(1, text.length >> 2), total_tokens: 7 + Math.max(1, text.length >> 2) });

function completed(text) {
  return {
    id: "resp_double",
    object: "response",
    status: "completed",
    output: [{ type: "message", role: "assistant", status: "completed", content: [{ type: "output_text", text, annotations: [] }] }],
    usage: usage(text),
  };
}

function chatCompleted(text) {
  return { id: "chatcmpl-double", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }], usage: chatUsage(text) };
}

const chatUsage = (text) => {
  const counts = usage(text);
  return { prompt_tokens: counts.input_tokens, completion_tokens: counts.output_tokens, total_tokens: counts.total_tokens };
};

// The two providers' stream formats: OpenAI's typed events, OpenRouter's chat chunks.
// `write(type, data)` writes an event, `raw(text)` a line as it is.
const formats = {
  responses: {
    start: (write) => write("response.created", { response: { id: "resp_double", status: "in_progress", output: [] } }),
    delta: (write, delta) => write("response.output_text.delta", { item_id: "msg", output_index: 0, content_index: 0, delta }),
    error: (write, message) => write("error", { message }),
    done: (write, text) => write("response.completed", { response: completed(text) }),
  },
  chat: {
    start: () => undefined,
    delta: (write, delta) => write(null, { choices: [{ index: 0, delta: { content: delta }, finish_reason: null }] }),
    error: (write, message) => write(null, { error: { message } }),
    done: (write, text, raw) => {
      write(null, { choices: [], usage: chatUsage(text) });
      raw("data: [DONE]\n\n");
    },
  },
};
const event = (type, data) => (type === null ? `data: ${JSON.stringify(data)}\n\n` : `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);

// The whole stream of a `ready` reply in one format.
function streamBytes(reply, format) {
  const events = [];
  const write = (type, data) => events.push(event(type, data));
  const raw = (text) => events.push(text);
  const deltas = reply.deltas ?? [reply.text ?? ""];
  format.start(write);
  for (const delta of deltas) format.delta(write, delta);
  if (reply.error) format.error(write, reply.error);
  else if (!reply.cut) format.done(write, reply.text ?? deltas.join(""), raw);
  return events.join("");
}

function answer(reply, body, response, chat) {
  // As a lost connection: no answer at all.
  if (reply.drop) {
    response.socket?.destroy();
    return;
  }
  if (reply.status) {
    response.writeHead(reply.status, { "Content-Type": "application/json" });
    response.end(typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? {}));
    return;
  }
  const text = reply.text ?? (reply.deltas ?? []).join("");
  if (!body?.stream) {
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(chat ? chatCompleted(text) : completed(text)));
    return;
  }
  response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  if (reply.bytes) {
    response.end(chat ? reply.bytes.chat : reply.bytes.responses);
    return;
  }
  const format = chat ? formats.chat : formats.responses;
  const write = (type, data) => response.write(event(type, data));
  const raw = (text) => response.write(text);
  const deltas = reply.deltas ?? [text];
  let index = 0;
  const next = () => {
    if (response.destroyed) return;
    if (index < deltas.length) {
      if (reply.together > 1) {
        const events = [];
        const collect = (type, data) => events.push(event(type, data));
        for (const end = Math.min(deltas.length, index + reply.together); index < end; index++) {
          format.delta(collect, deltas[index]);
          reply.onDelta?.(index);
        }
        response.write(events.join(""));
      } else {
        format.delta(write, deltas[index++]);
        reply.onDelta?.(index - 1);
      }
      if (reply.delayMs) setTimeout(next, reply.delayMs);
      else setImmediate(next);
      return;
    }
    if (reply.hold) {
      // An answer without end: a piece every 100 ms until the client goes away.
      setTimeout(() => {
        if (response.destroyed) return;
        format.delta(write, ".");
        next();
      }, 100);
      return;
    }
    if (reply.error) format.error(write, reply.error);
    else if (!reply.cut) format.done(write, text, raw);
    response.end();
  };
  format.start(write);
  next();
}
