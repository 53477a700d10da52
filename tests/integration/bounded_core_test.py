#!/usr/bin/env python3
"""Drives morvantix-headless as a hostile local client would: a WebSocket
upgrade without the start token, SQL results of 300 MB, store loads of the
database and the debug log, and a flood of calls whose answers are never read.
Prints what it measured (memory, waits); asserts only the outcomes: refused,
answered, the database in place, with generous bounds."""
import base64
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BINARY = sys.argv[1]
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class WebSocket:
    """A minimal client of the bridge's WebSocket: masked text frames out, frames in."""

    def __init__(self, port, query, origin):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /__bridge?{query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Origin: {origin}\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        match = re.match(rb"HTTP/1\.1 (\d+)", head)
        self.status = int(match.group(1)) if match else 0

    @staticmethod
    def frame(message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x81, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
        return header + mask + masked

    def send(self, message):
        self.sock.sendall(self.frame(message))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the bridge closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        """The next text message as JSON; pings are answered on the way."""
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(size)
            opcode = first & 0x0F
            if opcode == 0x9:
                mask = os.urandom(4)
                self.sock.sendall(struct.pack("!BB", 0x8A, 0x80 | len(payload)) + mask
                                  + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
                continue
            if opcode == 0x1:
                return json.loads(payload)
            raise ConnectionError(f"frame {opcode} instead of a message")

    def call(self, message_id, cmd, args):
        self.send({"id": message_id, "cmd": cmd, "args": args})
        while True:
            message = self.receive()
            if message.get("id") == message_id:
                return message

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Program:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="morvantix-bounded-")
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.port = self.token = None
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            match = re.fullmatch(r"bridge http://127\.0\.0\.1:(\d+)/ token=([0-9a-f]{32})\n", line)
            if match:
                self.port, self.token = int(match.group(1)), match.group(2)
                break
        self.origin = f"http://127.0.0.1:{self.port}"
        self.data = os.path.join(self.home, "data", "com.quendarro.morvantix")

    def page(self):
        return WebSocket(self.port, f"label=main&token={self.token}", self.origin)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


SELECT = "plugin:sql|select"
DB = "sqlite:morvantix.db"

program = Program()
try:
    check("morvantix-headless prints its bridge line", program.port is not None)
    pid = program.process.pid

    # --- the start token ---------------------------------------------------------
    for query, what in [("label=main", "without the token"), ("label=main&token=" + "0" * 32, "with a wrong token")]:
        refused = WebSocket(program.port, query, program.origin)
        check(f"an upgrade {what} is refused", refused.status == 403, refused.status)
        refused.close()
    page = program.page()
    check("an upgrade with the token is taken", page.status == 101, page.status)
    first = page.call(1, SELECT, {"db": DB, "query": "SELECT 1 AS one"})
    check("a page with the token is answered", first.get("ok") == [{"one": 1}], first)

    # --- 300 MB results ----------------------------------------------------------
    def rows_of(count, value):
        return (f"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {count}) "
                f"SELECT {value} AS v FROM c")

    peak_before = status_kb(pid, "VmHWM")
    for index, (query, what) in enumerate([("SELECT zeroblob(300000000) AS v", "one value of 300 MB"),
                                           (rows_of(300, "printf('%.*c', 1000000, 'x')"), "300 rows of 1 MB"),
                                           (rows_of(300, "zeroblob(1000000)"), "300 blobs of 1 MB")]):
        started = time.time()
        reply = page.call(10 + index, SELECT, {"db": DB, "query": query})
        took = time.time() - started
        check(f"a result of {what} is refused with an error naming the bound",
              "err" in reply and "64 MiB" in reply["err"], str(reply)[:200])
        print(f"    refused after {took * 1000:.0f} ms: {reply.get('err')}")
        started = time.time()
        after = page.call(20 + index, SELECT, {"db": DB, "query": "SELECT 1 AS one"})
        waited = time.time() - started
        check(f"after {what}, the next caller is answered within 10 s", after.get("ok") == [{"one": 1}] and waited < 10,
              f"{after} after {waited:.1f} s")
    grown_mb = (status_kb(pid, "VmHWM") - peak_before) / 1024
    print(f"    the program's peak grew by {grown_mb:.0f} MB over the three (resident now {status_kb(pid, 'VmRSS') / 1024:.0f} MB)")
    check("the program grew by at most 700 MB", grown_mb <= 700, f"{grown_mb:.0f} MB")

    # --- store loads of files that are no stores ---------------------------------
    database = os.path.join(program.data, "morvantix.db")
    page.call(30, "plugin:sql|execute", {"db": DB, "query": "INSERT INTO prompts (id, name, prompt, created_at, updated_at) "
                                         "VALUES ('kept', 'n', 'p', 1, 1)"})
    for index, name in enumerate(["morvantix.db", "morvantix.db-wal", "debug.log"]):
        reply = page.call(40 + index, "plugin:store|load", {"path": name})
        check(f"plugin:store|load of {name} is refused", "err" in reply, reply)
        reply = page.call(50 + index, "plugin:store|set", {"path": name, "key": "k", "value": 1})
        check(f"plugin:store|set of {name} is refused", "err" in reply, reply)
    with open(database, "rb") as file:
        header = file.read(16)
    check("the database is in place", header == b"SQLite format 3\x00", header)
    aside = [name for name in os.listdir(program.data) if ".damaged-" in name]
    check("nothing was moved aside", not aside, aside)
    kept = page.call(60, SELECT, {"db": DB, "query": "SELECT id FROM prompts"})
    check("the database still answers with its rows", kept.get("ok") == [{"id": "kept"}], kept)
    page.close()

    # --- a flood of calls never read ---------------------------------------------
    stop = threading.Event()
    sent = [0, 0, 0]
    dropped = [0, 0, 0]

    # Many calls a write: the same frame again and again (each call may carry any id).
    batch_size = 500
    batch = WebSocket.frame({"id": 1, "cmd": SELECT, "args": {"db": DB, "query": "SELECT 1"}}) * batch_size

    def flood(index):
        while not stop.is_set():
            try:
                flooder = program.page()
                while not stop.is_set():
                    flooder.send_raw(batch)
                    sent[index] += batch_size
            except OSError:
                dropped[index] += 1

    rss_before = status_kb(pid, "VmRSS")
    flooders = [threading.Thread(target=flood, args=(i,)) for i in range(3)]
    for flooder in flooders:
        flooder.start()
    highest = 0
    flood_end = time.time() + 12
    while time.time() < flood_end:
        highest = max(highest, status_kb(pid, "VmRSS"))
        time.sleep(0.1)
    stop.set()
    for flooder in flooders:
        flooder.join()
    print(f"    {sum(sent)} unread calls from 3 connections in 12 s ({sum(dropped)} times dropped); "
          f"resident {rss_before / 1024:.0f} MB before, at most {highest / 1024:.0f} MB during")
    check("the flood kept the program under 1 GB", highest < 1024 * 1024, f"{highest / 1024:.0f} MB")
    started = time.time()
    fresh = program.page()
    reply = fresh.call(1, SELECT, {"db": DB, "query": "SELECT 1 AS one"})
    waited = time.time() - started
    print(f"    a fresh caller after the flood waited {waited * 1000:.0f} ms")
    check("a fresh caller after the flood is answered", reply.get("ok") == [{"one": 1}] and waited < 10,
          f"{reply} after {waited:.1f} s")
    fresh.close()
    check("the program still runs", program.process.poll() is None)
finally:
    program.stop()

print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
sys.exit(0 if results and all(results) else 1)
