"""What the scripts that drive morvantix-headless over its bridge share: the
program on a private home with its bridge line read, a minimal WebSocket
client of the bridge, and the process's memory figures."""
import base64
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time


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


BRIDGE_LINE = re.compile(r"bridge (http://127\.0\.0\.1:(\d+)/) token=([0-9a-f]{32})\n")


def read_bridge_line(process, before=None, timeout=30):
    """Reads the program's standard output until it announces its bridge:
    (base address, port, token), all None when it ended or the time was up.
    The lines that came before it go to `before`, without their line ends."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        match = BRIDGE_LINE.fullmatch(line)
        if match:
            return match.group(1), int(match.group(2)), match.group(3)
        if before is not None:
            before.append(line.rstrip("\n"))
    return None, None, None


def stop_process(process):
    """SIGTERM, and SIGKILL after 10 s."""
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


class Program:
    """morvantix-headless on a home of its own, stopped by its process id."""

    def __init__(self, binary):
        self.home = tempfile.mkdtemp(prefix="morvantix-bounded-")
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        _, self.port, self.token = read_bridge_line(self.process)
        self.origin = f"http://127.0.0.1:{self.port}"
        self.data = os.path.join(self.home, "data", "com.quendarro.morvantix")

    def page(self):
        return WebSocket(self.port, f"label=main&token={self.token}", self.origin)

    def stop(self):
        stop_process(self.process)
        shutil.rmtree(self.home, ignore_errors=True)


def flood(program, seconds, message, connections=3):
    """`connections` peers that send `message` again and again for `seconds` and
    never read the answers, connecting again when dropped. Returns the calls
    sent, how often a peer was dropped, and the highest resident size (kB)."""
    stop = threading.Event()
    sent = [0] * connections
    dropped = [0] * connections
    batch_size = 500
    # Many calls a write: the same frame again and again (each call may carry any id).
    batch = WebSocket.frame(message) * batch_size

    def send(index):
        while not stop.is_set():
            try:
                peer = program.page()
                while not stop.is_set():
                    peer.send_raw(batch)
                    sent[index] += batch_size
            except OSError:
                dropped[index] += 1

    peers = [threading.Thread(target=send, args=(i,)) for i in range(connections)]
    for peer in peers:
        peer.start()
    highest = 0
    until = time.time() + seconds
    while time.time() < until:
        highest = max(highest, status_kb(program.process.pid, "VmRSS"))
        time.sleep(0.1)
    stop.set()
    for peer in peers:
        peer.join()
    return sum(sent), sum(dropped), highest
