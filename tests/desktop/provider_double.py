#!/usr/bin/env python3
"""A loopback stand-in for the model provider in the desktop end-to-end test:
answers POST /v1/responses with a streamed reply of fixed text, and records
each request's path and Authorization header in a file. 127.0.0.1 only; a
peer gets 5 s and at most 1 MiB of request, then the connection is closed.
With a hold file, each answer waits while that file exists.
Usage: provider_double.py <port file> <record file> <answer text> [hold file]"""
import http.server
import json
import os
import socket
import sys
import time

port_file, record_file, answer = sys.argv[1], sys.argv[2], sys.argv[3]
hold_file = sys.argv[4] if len(sys.argv) > 4 else None


class Handler(http.server.BaseHTTPRequestHandler):
    timeout = 5

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > (1 << 20):
            self.send_error(413)
            return
        body = self.rfile.read(length)
        with open(record_file, "a") as record:
            record.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization"),
                                     "body": body.decode("utf-8", "replace")}) + "\n")
        if self.path != "/v1/responses":
            self.send_error(404)
            return
        while hold_file and os.path.exists(hold_file):
            time.sleep(0.02)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        words = answer.split(" ")
        for i, word in enumerate(words):
            delta = word if i == len(words) - 1 else word + " "
            event = {"type": "response.output_text.delta", "delta": delta}
            self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            self.wfile.flush()
        completed = {"type": "response.completed", "response": {
            "output": [{"type": "message", "content": [{"type": "output_text", "text": answer}]}],
            "usage": {"input_tokens": 5, "output_tokens": len(words), "total_tokens": 5 + len(words)}}}
        self.wfile.write(b"data: " + json.dumps(completed).encode() + b"\n\n")
        self.wfile.flush()
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
