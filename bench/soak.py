#!/usr/bin/env python3
"""A soak of the desktop program: N invocations over our GTK text application,
the way a person uses it all day, with the model provider a loopback double.
Runs inside tests/desktop/run.sh (its own X server, window manager and session
bus); bench/soak.sh starts it there.

Each invocation types a fresh text into the text application, selects it and
presses a shortcut: prompts with and without a diff (word and character, inline
and side by side), a minimal-mode prompt that pastes by itself, the global
shortcut with an instruction typed into the input view; answers of 10 to 2,000
pieces in both providers' forms, slow, refused (with the one-shot fallback),
failing and cut off. The answer is pasted back (Shift+Enter), copied (Enter),
regenerated first, or the window is closed (Escape). Debug mode is on, as in a
session that hunts a fault.

Every 10 invocations, with the windows hidden, it samples the private dirty
memory and the PSS of every process of the program (the UI process and each
web and network process, named with its pid so that its figures stay its own)
and the size of the debug log. It prints, per process, the lowest value in
the first 200 invocations and then in each window of 250 after them (200-449,
450-699, ...; one not yet whole in brackets); the figure after the first 200,
which is the first of those windows' lows; and the growth per 1,000
invocations from there (least squares over the whole windows' lows), beside
the goal: within 5 MiB per 1,000 of the figure after the first 200. Figures
only; nothing here passes or fails.

usage: soak.py <build folder> <invocations>
"""
import collections
import ctypes
import http.server
import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

from processes import comm, descendants

build = os.path.realpath(sys.argv[1])
total = int(sys.argv[2])
program_exe = os.path.join(build, "src", "morvantix")
text_app_exe = os.path.join(build, "tests", "desktop", "text_app")
data = os.path.join(os.environ["XDG_DATA_HOME"], "com.quendarro.morvantix")
sample_every = 10
window = 250
first = 200
step_timeout = 120

env = dict(os.environ)
# The pages' console stays in the web process, as on a user's desktop.
env.pop("MORVANTIX_WEBKIT_CONSOLE", None)


def progress(text):
    print(f"# {time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


# --- processes ----------------------------------------------------------------------

children = []


def spawn(command, **options):
    process = subprocess.Popen(command, env=env, **options)
    children.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def rollup(pid):
    """Private dirty and PSS in KiB."""
    figures = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as lines:
            for line in lines:
                key, _, rest = line.partition(":")
                if key in ("Private_Dirty", "Pss"):
                    figures[key] = int(rest.split()[0])
    except OSError:
        return None
    return figures


class Output:
    """A child's standard output, line by line, with a wait for a line."""

    def __init__(self, process):
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(process,), daemon=True).start()

    def _read(self, process):
        for line in process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def wait(self, predicate, since, timeout=step_timeout):
        """The first line from `since` on for which the predicate holds, or None."""
        deadline = time.time() + timeout
        with self.changed:
            at = since
            while True:
                while at < len(self.lines):
                    if predicate(self.lines[at]):
                        return self.lines[at]
                    at += 1
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.changed.wait(left)


class X:
    """Keys through XTest and the active window, on one connection of our own:
    a process per key would cost more than the program's own work."""

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.tst = ctypes.CDLL("libXtst.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("cannot open the display")
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                                ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                                ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.root = self.lib.XDefaultRootWindow(self.display)
        self.active_atom = self.lib.XInternAtom(self.display, b"_NET_ACTIVE_WINDOW", 0)
        self.clients_atom = self.lib.XInternAtom(self.display, b"_NET_CLIENT_LIST", 0)

    def keycode(self, name):
        return self.lib.XKeysymToKeycode(self.display, self.lib.XStringToKeysym(name.encode()))

    def key(self, combination):
        """"ctrl+alt+1", "shift+Return", "Escape": pressed in order, released in reverse."""
        names = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L"}
        codes = [self.keycode(names.get(part, part)) for part in combination.split("+")]
        for code in codes:
            self.tst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.tst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.lib.XSync(self.display, 0)

    def type(self, text):
        """Lower-case letters, digits and blanks."""
        for char in text:
            self.key("space" if char == " " else char)
            time.sleep(0.002)

    def primary(self):
        """The text of the primary selection (what is selected on screen), or None."""
        try:
            read = subprocess.run(["xclip", "-o", "-selection", "primary"], env=env, capture_output=True, timeout=step_timeout)
        except subprocess.TimeoutExpired:
            return None
        return read.stdout.decode(errors="replace") if read.returncode == 0 else None

    def windows(self, atom):
        """A window-list property of the root window."""
        kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        value = ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.display, self.root, atom, 0, 1024, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                       ctypes.byref(count), ctypes.byref(after), ctypes.byref(value)) != 0:
            return []
        found = list(ctypes.cast(value, ctypes.POINTER(ctypes.c_ulong))[:count.value]) if value else []
        if value:
            self.lib.XFree(value)
        return found

    def active(self):
        found = self.windows(self.active_atom)
        return found[0] if found else None

    def mapped(self, window):
        """Managed and mapped: the window manager lists it."""
        return window in self.windows(self.clients_atom)


def until(condition, timeout=step_timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


# --- the provider double ---------------------------------------------------------------


def words(count, seed, markdown):
    """An answer of `count` pieces; long ones carry Markdown of every kind."""
    pieces = []
    for index in range(count):
        if markdown and index % 60 == 59:
            pieces.append("\n\n")
        elif markdown and index % 200 == 100:
            pieces.append("\n\n```python\nprint('soak')\n```\n\n")
        elif markdown and index % 90 == 45:
            pieces.append("\n- item")
        elif index % 11 == 10:
            pieces.append(" **word**")
        else:
            pieces.append(f" w{(seed * 7 + index) % 997}")
    return pieces


class Double:
    """OpenAI responses and OpenRouter chat completions on 127.0.0.1, each
    request answered by the next reply of the plan: stream pieces (at `pace`
    a second, after `hold` seconds), then the provider's end, an error event,
    or nothing (the connection closes: a cut stream); or a status; or one
    document for a one-shot request. The catalogue is served for the pages."""

    def __init__(self):
        self.plan = collections.deque()
        self.lock = threading.Lock()
        self.requests = 0
        double = self

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 30

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path != "/api/v1/models":
                    self.send_error(404)
                    return
                body = json.dumps({"data": [{"id": "acme/tiny", "name": "Acme: Tiny", "architecture": {
                    "input_modalities": ["text"], "output_modalities": ["text"]}}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length > (1 << 20):
                    self.send_error(413)
                    return
                body = json.loads(self.rfile.read(length) or b"{}")
                chat = self.path == "/api/v1/chat/completions"
                if not chat and self.path != "/v1/responses":
                    self.send_error(404)
                    return
                with double.lock:
                    double.requests += 1
                    reply = double.plan.popleft() if double.plan else {"pieces": [" ok"]}
                double.answer(self, reply, chat, body.get("stream") is True)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    @staticmethod
    def answer(handler, reply, chat, streamed):
        if "status" in reply:
            body = json.dumps({"error": {"message": reply.get("message", "Service unavailable")}}).encode()
            handler.send_response(reply["status"])
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
            return
        text = "".join(reply["pieces"])
        usage = {"input_tokens": 12, "output_tokens": len(reply["pieces"]), "total_tokens": 12 + len(reply["pieces"])}
        if not streamed:
            document = ({"choices": [{"message": {"content": text}}], "usage": {
                "prompt_tokens": 12, "completion_tokens": len(reply["pieces"]), "total_tokens": usage["total_tokens"]}}
                if chat else {"output": [{"type": "message", "content": [{"type": "output_text", "text": text}]}], "usage": usage})
            body = json.dumps(document).encode()
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Connection", "close")
        handler.end_headers()
        write = lambda event: handler.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
        time.sleep(reply.get("hold", 0))
        pace = reply.get("pace", 400)
        begin = time.time()
        try:
            for index, piece in enumerate(reply["pieces"]):
                write({"choices": [{"delta": {"content": piece}}]} if chat else {"type": "response.output_text.delta", "delta": piece})
                handler.wfile.flush()
                pause = begin + (index + 1) / pace - time.time()
                if pause > 0:
                    time.sleep(pause)
            end = reply.get("end", "done")
            if end == "error":
                write({"error": {"message": "Provider returned error"}} if chat else {"type": "error", "error": {"message": "Overloaded"}})
            elif end == "done" and chat:
                write({"choices": [], "usage": {"prompt_tokens": 12, "completion_tokens": len(reply["pieces"]),
                                                "total_tokens": usage["total_tokens"]}})
                handler.wfile.write(b"data: [DONE]\n\n")
            elif end == "done":
                write({"type": "response.completed", "response": {
                    "output": [{"type": "message", "content": [{"type": "output_text", "text": text}]}], "usage": usage}})
            handler.wfile.flush()
        except OSError:
            pass  # the run was cancelled: the program closed the connection
        handler.close_connection = True


# --- the invocation --------------------------------------------------------------------

PROMPTS = [
    # id, name, provider, shortcut, show_diff, diff_mode, diff_algorithm, minimal_mode
    ("plain", "Plain", "openai", "CommandOrControl+Alt+1", 0, "inline", "word", 0),
    ("words", "Diff words", "openrouter", "CommandOrControl+Alt+2", 1, "inline", "word", 0),
    ("chars", "Diff chars", "openai", "CommandOrControl+Alt+3", 1, "side-by-side", "char", 0),
    ("minimal", "Minimal", "openrouter", "CommandOrControl+Alt+4", 0, "inline", "word", 1),
    ("long", "Long", "openrouter", "CommandOrControl+Alt+5", 0, "inline", "word", 0),
]
KEYS = {"plain": "ctrl+alt+1", "words": "ctrl+alt+2", "chars": "ctrl+alt+3", "minimal": "ctrl+alt+4", "long": "ctrl+alt+5",
        "global": "ctrl+shift+k"}


def stream(pieces, **more):
    return {"pieces": pieces, **more}


def plan_for(i):
    """Invocation i: the key pressed, what the double answers, what is done with the answer."""
    kind = i % 14
    short = 10 + (i * 37) % 90
    plain = lambda count=short, **more: stream(words(count, i, False), **more)
    return [
        ("plain", [plain()], "paste"),
        ("words", [plain(40 + i % 60)], "copy"),
        ("chars", [plain(60 + i % 120)], "paste"),
        ("minimal", [plain()], "minimal"),
        ("long", [stream(words(400 + (i * 53) % 1600, i, True), pace=800)], "paste"),
        ("global", [stream(words(short, i, True))], "escape"),
        ("plain", [{"status": 403, "message": "Streaming is not allowed"}, plain()], "paste"),
        ("long", [plain(30 + i % 40, end="cut")], "escape"),
        ("chars", [plain(20, end="error")], "escape"),
        ("plain", [plain(20, hold=1.0, pace=100)], "copy"),
        ("words", [{"status": 500, "message": "Internal error"}], "escape"),
        ("plain", [plain(), plain(short + 5)], "regenerate"),
        ("words", [plain(), plain(30)], "follow-up"),
        ("plain", [plain()], "edit"),
    ][kind]


def input_text(i):
    return f"soak input {i} the quick brown fox {i % 7}"


class Soak:
    def __init__(self):
        self.counts = collections.Counter()
        self.done = 0
        self.samples = []  # (invocation, {process label: rollup}, debug log bytes)

    def setup(self):
        os.makedirs(data, exist_ok=True)
        with open(f"{data}/settings.json", "w") as settings:
            json.dump({"DEBUG_MODE_ENABLED": True, "onboarding": {"completed": True, "currentStep": "complete"}}, settings)
        with open(f"{data}/global-shortcut.json", "w") as shortcuts:
            json.dump({"shortcut": "CommandOrControl+Shift+K"}, shortcuts)
        # The daemon unlocks a fresh collection and forks; its pid comes from the bus.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"soak-keyring", env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True).stdout.split()
        self.keyring_pid = int(owner[-1]) if owner and owner[-1].isdigit() else None
        for service in ("openai", "openrouter"):
            subprocess.run(["secret-tool", "store", f"--label={service}", "xdg:schema", "com.morvantix.Credential", "service",
                            service, "account", "morvantix"], input=b"sk-soak", env=env, check=True)
        self.double = Double()
        env["MORVANTIX_TEST_API_ORIGIN"] = self.double.origin
        # The first start makes the database; the prompts go in before the second.
        self.start_program()
        self.stop_program()
        with sqlite3.connect(f"{data}/morvantix.db") as database:
            for order, (pid, name, provider, shortcut, diff, mode, algorithm, minimal) in enumerate(PROMPTS):
                database.execute(
                    """INSERT INTO prompts (id, name, prompt, "order", shortcut, provider, model, show_diff, diff_mode,
                       diff_algorithm, minimal_mode, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)""",
                    (pid, name, "Rewrite: {{input}}", order, shortcut, provider,
                     "gpt-5-nano" if provider == "openai" else "acme/tiny", diff, mode, algorithm, minimal))
        # The edit runs select text in the prompt window (edit_area_ready): the
        # application keeps its own selection, as one that owns no primary does.
        self.app = spawn([text_app_exe, "--no-primary", "start"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
        self.app_out = Output(self.app)
        line = self.app_out.wait(lambda text: text.startswith("window "), 0, 30)
        self.app_window = int(line.split()[1])
        self.prompt_window = None
        self.x = X()
        self.start_program()
        for prompt in PROMPTS:
            if not self.out.wait(lambda text: text.startswith("Registered") and prompt[3] in text, 0, 30):
                progress(f"the shortcut of {prompt[0]} was not registered")

    def start_program(self):
        # As started at log-in: the main window stays in the tray.
        self.program = spawn([program_exe, "--autostart"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.out = Output(self.program)
        if not self.out.wait(lambda text: "PromptWindowContent mounted" in text, 0, 60):
            raise SystemExit("the prompt window's page did not start")

    def stop_program(self):
        stop(self.program)
        children.remove(self.program)

    def prompt_active(self):
        active = self.x.active()
        # The first window other than the application's to take the focus is the prompt window.
        if self.prompt_window is None and active not in (None, self.app_window):
            self.prompt_window = active
        return active is not None and active == self.prompt_window

    def prompt_shown(self):
        return self.prompt_window is not None and self.x.mapped(self.prompt_window)

    def fresh_input(self, i):
        if self.x.active() != self.app_window:
            subprocess.run(["xdotool", "windowactivate", "--sync", str(self.app_window)], env=env, capture_output=True)
            until(lambda: self.x.active() == self.app_window, 10)
        text = input_text(i)
        since = self.app_out.mark()
        self.x.key("ctrl+a")
        self.x.type(text)
        if not self.app_out.wait(lambda line: line == f"text {text}", since, 30):
            self.counts["input not typed"] += 1
        self.x.key("ctrl+a")

    def edit_area_ready(self, draft):
        """Once the edit area has the focus, with the caret at its end. It takes
        the focus on a frame after the key that opened it; keys typed before
        that are lost. Control+A selects what has the focus, and the selection
        is the primary one: the edit area's text alone once the area has it,
        the page's otherwise, so the selection tells when typing may start."""
        def selected():
            self.x.key("ctrl+a")
            return self.x.primary() == draft
        if not until(selected):
            return False
        self.x.key("ctrl+End")
        return True

    def run_result(self, since):
        return self.out.wait(lambda line: "=== LLM Request Completed ===" in line or "=== LLM Request Failed ===" in line, since)

    def invocation(self, i):
        key, replies, action = plan_for(i)
        self.fresh_input(i)
        with self.double.lock:
            self.double.plan.clear()
            self.double.plan.extend(replies)
        answer = "".join(replies[-1].get("pieces", [])) + (" edited" if action == "edit" else "")
        since = self.out.mark()
        app_since = self.app_out.mark()
        self.x.key(KEYS[key])
        if key == "global":
            if not self.out.wait(lambda line: "Expected view: INPUT" in line, since):
                self.counts["no input view"] += 1
                return
            until(self.prompt_active, 10)
            self.x.type("make it shorter")
            self.x.key("ctrl+Return")
        outcome = self.run_result(since)
        if outcome is None:
            self.counts["no outcome"] += 1
            self.x.key("Escape")
            return
        if action == "minimal":
            if self.app_out.wait(lambda line: line == "text " + answer.replace("\n", "\\n"), app_since, 30):
                self.counts["minimal pastes exact"] += 1
            else:
                self.counts["minimal pastes wrong or missing"] += 1
            return
        until(self.prompt_active, 10)
        if action in ("regenerate", "follow-up"):
            since = self.out.mark()
            if action == "regenerate":
                self.x.key("r")
            else:
                self.x.key("f")
                self.x.type("and shorter")
                self.x.key("ctrl+Return")
            if self.run_result(since) is None:
                self.counts[f"no outcome after {action}"] += 1
        elif action == "edit":
            self.x.key("e")
            if self.edit_area_ready("".join(replies[-1]["pieces"])):
                self.x.type(" edited")
            else:
                self.counts["edit area never took the focus"] += 1
            self.x.key("ctrl+Return")
        if action in ("paste", "regenerate", "edit"):
            self.x.key("shift+Return")
            if self.app_out.wait(lambda line: line == "text " + answer.replace("\n", "\\n"), app_since, 30):
                self.counts["pastes exact"] += 1
            else:
                self.counts[f"pastes wrong or missing ({action})"] += 1
        elif action == "copy":
            self.x.key("Return")
        else:
            # After a follow-up the first one takes the focus out of its text area.
            self.x.key("Escape")
            if action == "follow-up":
                self.x.key("Escape")
        if not until(lambda: not self.prompt_shown(), 20):
            self.counts["window left open"] += 1
            self.x.key("Escape")
        self.counts[f"{action}s done"] += 1

    def sample(self, i):
        figures = {}
        for pid in [self.program.pid] + descendants(self.program.pid):
            name = comm(pid)
            # A process keeps its label from sample to sample: one named by
            # its place in the list would take another's label whenever the
            # list's order changed, and its lows would mix the two.
            label = "UI process" if pid == self.program.pid else f"{name} {pid}"
            got = rollup(pid)
            if got:
                figures[label] = got
        try:
            log_bytes = os.path.getsize(f"{data}/debug.log")
        except OSError:
            log_bytes = 0
        self.samples.append((i, figures, log_bytes))

    def run(self):
        self.setup()
        self.begin = time.time()
        self.sample(0)
        for i in range(1, total + 1):
            self.invocation(i)
            self.done = i
            if i % sample_every == 0:
                self.sample(i)
            if i % window == 0:
                _, figures, log_bytes = self.samples[-1]
                shown = ", ".join(f"{label} {f['Private_Dirty'] / 1024:.0f}" for label, f in figures.items())
                progress(f"{i} invocations in {time.time() - self.begin:.0f} s: private dirty MiB {shown}; "
                         f"debug log {log_bytes / 1048576:.1f} MiB")

    def report(self):
        """What was measured, also when the soak is stopped early."""
        if not self.done:
            return
        seconds = time.time() - self.begin
        print(f"soak: {self.done} invocations in {seconds / 60:.1f} minutes ({seconds / self.done:.2f} s each), "
              f"{self.double.requests} requests to the provider double")
        print("  " + ", ".join(f"{name}: {count}" for name, count in sorted(self.counts.items())))
        labels = sorted({label for _, figures, _ in self.samples for label in figures},
                        key=lambda label: (label != "UI process", label))
        for key, what in (("Private_Dirty", "private dirty"), ("Pss", "PSS")):
            print(f"  {what}, MiB: lowest in the first {first} invocations | in each window of {window} after them; "
                  f"after the first {first} (the first window's low); growth per 1,000 after them (goal: within 5)")
            for label in labels:
                series = [(i, figures[label][key] / 1024) for i, figures, _ in self.samples if label in figures]
                print("    " + summary(label, series, self.done))
        print("  debug log, MiB: as above")
        print("    " + summary("debug log", [(i, size / 1048576) for i, _, size in self.samples], self.done, digits=1))


def summary(label, series, done, digits=0):
    """One line of lows: the first `first` invocations, then windows of
    `window` from there. The figure after the first `first` is the low of the
    window that starts there, and the growth is fitted to the whole windows'
    lows, so both can be read off the lows printed beside them."""
    warm_up = [v for i, v in series if i < first]
    windows = []  # (middle, low, whole, start)
    for start in range(first, done + 1, window):
        values = [v for i, v in series if start <= i < start + window]
        if values:
            windows.append((start + window / 2, min(values), start + window <= done, start))
    shown = [f"{low:.{digits}f}" if whole else f"({low:.{digits}f})" for _, low, whole, _ in windows]
    text = f"{label:<22} " + (f"{min(warm_up):.{digits}f}" if warm_up else "-") + " | " + " ".join(shown)
    after = windows[0][1] if windows and windows[0][3] == first else None
    text += f"; after {first}: " + (f"{after:.{digits}f}" if after is not None else "-")
    fitted = [(middle, low) for middle, low, whole, _ in windows if whole]
    if len(fitted) >= 2 and after is not None:
        n = len(fitted)
        mean_x = sum(p for p, _ in fitted) / n
        mean_y = sum(v for _, v in fitted) / n
        slope = sum((p - mean_x) * (v - mean_y) for p, v in fitted) / sum((p - mean_x) ** 2 for p, _ in fitted)
        text += f"; per 1,000 after: {slope * 1000:+.{max(digits, 1)}f}"
    return text


def on_signal(number, frame):
    raise SystemExit(128 + number)


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)
soak = Soak()
try:
    soak.run()
finally:
    soak.report()
    for child in reversed(children):
        stop(child)
    if getattr(soak, "keyring_pid", None):
        try:
            os.kill(soak.keyring_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
