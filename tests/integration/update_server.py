#!/usr/bin/env python3
"""A loopback update server for the tests: answers the update check from
DIR/release.json (204 when it is missing), serves the other files of DIR as
packages (in 64 KiB pieces 0.1 s apart while DIR/slow exists), records each
request's path and X-Channel in DIR/requests.log, and takes contact posts
(bodies up to 64 KiB) into DIR/contact.log, answering 201 or the status in
DIR/contact-status. Prints "port N" once it listens on 127.0.0.1; runs until
it is killed."""
import http.server
import os
import sys
import time

FOLDER = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    timeout = 5  # an idle peer is dropped

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(f"{self.path} {self.headers.get('X-Channel', '-')}\n")
        if self.path.startswith("/api/update?"):
            release = os.path.join(FOLDER, "release.json")
            if not os.path.exists(release):
                self.send_response(204)
                self.end_headers()
                return
            self.send_file(release, "application/json")
            return
        name = os.path.basename(self.path)
        path = os.path.join(FOLDER, name)
        if not name or name.startswith(".") or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_file(path, "application/gzip")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.path != "/api/contact" or length > 65536:
            self.send_response(404 if self.path != "/api/contact" else 413)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.rfile.read(length)
        with open(os.path.join(FOLDER, "contact.log"), "ab") as log:
            log.write(body + b"\n")
        status_file = os.path.join(FOLDER, "contact-status")
        status = int(open(status_file).read()) if os.path.exists(status_file) else 201
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_file(self, path, content_type):
        with open(path, "rb") as file:
            data = file.read()
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not os.path.exists(os.path.join(FOLDER, "slow")):
            self.wfile.write(data)
            return
        for start in range(0, len(data), 65536):
            self.wfile.write(data[start:start + 65536])
            self.wfile.flush()
            time.sleep(0.1)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
