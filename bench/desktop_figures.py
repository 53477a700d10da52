#!/usr/bin/env python3
"""The desktop program beside the floor of its design, on a virtual display of
its own: a bare GTK window with one WebKitGTK view (bench/webkit_floor.c), drawn
on the CPU as the program's views are (the floor every ratio is taken to) and
as WebKitGTK sets it up (shown beside it). Rounds alternate the sides, so that
a machine busy with other work weighs on both alike; each figure is printed as
the median over the rounds with its range, beside the floor's, and the ratio
(the median of each round's ratio).

Figures: start to the main window mapped and to its first contentful paint;
the CPU of all processes over the whole start; CPU over an idle minute with
the main window shown and with it hidden; PSS of all processes and of the UI
process once the three windows exist; the web process's CPU per streamed piece
of an answer at pieces 400-500 and 1,900-2,000 beside the floor page's at the
same pace; and the prompt window's CPU while a run is held with nothing
arriving. Every process it starts is stopped before it ends, by its pid.

usage: desktop_figures.py <build folder>
  MORVANTIX_BENCH_ROUNDS (5), MORVANTIX_IDLE_SECONDS (60),
  MORVANTIX_SWITCHES (100; 0 leaves out the theme and language switches),
  MORVANTIX_BENCH_PARTS ("start,stream": the start and idle rounds, the streaming rounds),
  MORVANTIX_BENCH_SHAPES ("paragraphs,single": the answers streamed in each streaming round),
  MORVANTIX_BENCH_BEFORE (another build folder: its program joins every round, as
  "Morvantix before", to show what a change bought),
  MORVANTIX_BENCH_PERF (a folder: the web process of each streaming side is recorded
  with `perf record` from piece 400 to 500 and from 1,900 to 2,000, one file per
  round, side and shape, for `perf report --sort dso`)
"""
import http.server
import json
import os
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from processes import comm, descendants

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(os.environ.get("MORVANTIX_BENCH_ROUNDS", "5"))
idle_seconds = float(os.environ.get("MORVANTIX_IDLE_SECONDS", "60"))
switches = int(os.environ.get("MORVANTIX_SWITCHES", "100"))
floor_exe = os.path.join(build, "bench", "webkit_floor")


def driver_of(folder):
    return os.path.join(os.path.dirname(os.path.realpath(os.path.join(folder, "src", "morvantix"))), "memory_driver")


programs = {"Morvantix": driver_of(build)}
if os.environ.get("MORVANTIX_BENCH_BEFORE"):
    programs["Morvantix before"] = driver_of(os.path.realpath(os.environ["MORVANTIX_BENCH_BEFORE"]))
clock_tick = os.sysconf("SC_CLK_TCK")
pieces = 2000
perf_folder = os.environ.get("MORVANTIX_BENCH_PERF")
parts = os.environ.get("MORVANTIX_BENCH_PARTS", "start,stream").split(",")
shapes = [shape for shape in os.environ.get("MORVANTIX_BENCH_SHAPES", "paragraphs,single").split(",")
          if shape in ("paragraphs", "single")]


def now_ms():
    return time.time() * 1000


# --- processes -------------------------------------------------------------------


def stat_ticks(pid, children=False):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    # utime, stime (and, for a root, what its ended children used)
    total = int(fields[11]) + int(fields[12])
    if children:
        total += int(fields[13]) + int(fields[14])
    return total


def thread_times(pid):
    times = {}
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                    times[tid] = int(stat.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return times


def cpu_sample(pids):
    return {pid: (stat_ticks(pid), thread_times(pid)) for pid in pids}


def cpu_between(before, after):
    """CPU milliseconds between two samples: from the threads' own run times
    (nanoseconds) while no thread ended, else from the coarser clock ticks."""
    total = 0.0
    for pid, (ticks, threads) in after.items():
        if pid not in before:
            total += ticks * 1000 / clock_tick
            continue
        old_ticks, old_threads = before[pid]
        if set(old_threads) <= set(threads):
            total += sum(ns - old_threads.get(tid, 0) for tid, ns in threads.items()) / 1e6
        else:
            total += (ticks - old_ticks) * 1000 / clock_tick
    return total


def tree(root):
    return [root] + descendants(root)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Started:
    """Every process the bench starts, stopped by pid with whatever it started."""

    def __init__(self):
        self.pids = []

    def add(self, pid):
        self.pids.append(pid)
        return pid

    def stop(self, pid, grace=5.0):
        family = [pid] + descendants(pid)
        for member in family:
            try:
                os.kill(member, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.time() + grace
        while time.time() < deadline and any(alive(member) for member in family):
            reap(family)
            time.sleep(0.05)
        for member in family:
            if alive(member):
                try:
                    os.kill(member, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        reap(family)

    def stop_all(self):
        for pid in reversed(self.pids):
            self.stop(pid)
        left = [pid for pid in self.pids if alive(pid)]
        self.pids = []
        return left


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def reap(pids):
    for pid in pids:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


started = Started()


class Side:
    """One program on the display: its lines of output with the time each came."""

    def __init__(self, name, command, env, log):
        self.name = name
        self.lines = []
        self.changed = threading.Condition()
        self.started_ms = now_ms()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env,
                                        text=True, bufsize=1)
        started.add(self.process.pid)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.split())
                self.changed.notify_all()

    def wait_for(self, predicate, timeout=60, since=0):
        deadline = time.time() + timeout
        with self.changed:
            while True:
                for words in self.lines[since:]:
                    found = predicate(words)
                    if found is not None:
                        return found
                left = deadline - time.time()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self.changed.wait(left)

    def moment(self, *words, timeout=60, since=0):
        """The time (ms since 1970) on the first line from `since` on that begins with these words."""
        n = len(words)
        return self.wait_for(lambda line: float(line[n]) if line[:n] == list(words) and len(line) > n else None, timeout,
                             since)

    def send(self, line):
        """Sends a line; answers how many lines had come, so that waits can start after them."""
        with self.changed:
            count = len(self.lines)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return count

    def web_process(self):
        return next((pid for pid in descendants(self.process.pid) if comm(pid).startswith("WebKitWebProces")), None)

    def stop(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        started.stop(self.process.pid)
        started.pids.remove(self.process.pid)


# --- the display ------------------------------------------------------------------

work = tempfile.mkdtemp(prefix="morvantix-desktop-bench-")
env = dict(os.environ)
for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
    env.pop(key, None)
env.update(HOME=work, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", XDG_CACHE_HOME=f"{work}/cache",
           XDG_RUNTIME_DIR=f"{work}/runtime", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
os.makedirs(f"{work}/runtime", mode=0o700)
data = f"{work}/data/com.quendarro.morvantix"


def read_line(pipe_r):
    with os.fdopen(pipe_r) as reader:
        return reader.readline().strip()


def start_display():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x960x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.add(xvfb.pid)
    os.close(write_fd)
    env["DISPLAY"] = ":" + read_line(read_fd)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.add(wm.pid)
    for _ in range(200):
        if b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                         capture_output=True).stdout:
            break
        time.sleep(0.05)
    read_fd, write_fd = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
                           pass_fds=[write_fd], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.add(bus.pid)
    os.close(write_fd)
    env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_fd)


def store_api_key():
    """An unlocked keyring on the bench's bus holding the provider key; the
    daemon forks, so its pid is asked of the bus."""
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"bench-keyring", env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    answer = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                             "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True).stdout.split()
    if len(answer) >= 2 and answer[-1].isdigit():
        started.add(int(answer[-1]))  # stopped before the bus
    subprocess.run(["secret-tool", "store", "--label=OpenAI", "xdg:schema", "com.morvantix.Credential", "service", "openai",
                    "account", "morvantix"],
                   input=b"sk-bench", env=env, check=True)


# --- the provider double -----------------------------------------------------------


class Double:
    """OpenAI's streamed responses on 127.0.0.1: a run is held for `hold`
    seconds, then answered with `pieces` pieces at 50 a second in `shape`; the
    given hooks run as the pieces are sent."""

    def __init__(self):
        self.plan = None
        self.arrived = threading.Event()
        self.done = threading.Event()
        double = self

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 120

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_error(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length > (1 << 20):
                    self.send_error(413)
                    return
                self.rfile.read(length)
                plan = double.plan
                if self.path != "/v1/responses" or plan is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                double.arrived.set()
                time.sleep(plan["hold"])
                answer = []
                begin = time.time()
                for index in range(plan["pieces"]):
                    delta = answer_piece(index, index + 1 == plan["pieces"], plan["shape"])
                    answer.append(delta)
                    event = {"type": "response.output_text.delta", "delta": delta}
                    self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
                    self.wfile.flush()
                    hook = plan["hooks"].get(index + 1)
                    if hook:
                        hook()
                    pause = begin + (index + 1) * 0.02 - time.time()
                    if pause > 0:
                        time.sleep(pause)
                text = "".join(answer)
                completed = {"type": "response.completed", "response": {
                    "output": [{"type": "message", "content": [{"type": "output_text", "text": text}]}],
                    "usage": {"input_tokens": 5, "output_tokens": plan["pieces"], "total_tokens": 5 + plan["pieces"]}}}
                self.wfile.write(b"data: " + json.dumps(completed).encode() + b"\n\n")
                self.wfile.flush()
                self.close_connection = True
                double.done.set()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"


def answer_piece(index, last, shape):
    """The same pieces the floor page appends (bench/webkit_floor.c)."""
    if last:
        return " FIN"
    if shape == "paragraphs" and index % 40 == 39:
        return "\n\n"
    if index % 9 == 8:
        return " **bold** "
    return f" w{index}"


# --- one side's start and idle ----------------------------------------------------


def launch(name, round_index):
    command = {"floor, CPU": [floor_exe, "--cpu"], "floor, GL": [floor_exe]}.get(name) or [programs[name]]
    log = open(f"{work}/{name.replace(', ', '-')}-{round_index}.log", "w")
    return Side(name, command, env, log)


def start_figures(name, round_index, with_idle):
    side = launch(name, round_index)
    figures = {}
    program = name in programs
    mapped = side.moment("mapped", "Morvantix") if program else side.moment("mapped")
    painted = side.moment("mark", "index.html" if program else "floor", "first-contentful-paint")
    if mapped is None or painted is None:
        print(f"  {name}: the window did not appear or paint (round {round_index + 1})")
        side.stop()
        return None
    figures["mapped"] = mapped - side.started_ms
    figures["painted"] = painted - side.started_ms
    # The start is over once every page has loaded and the main window has painted.
    last = painted
    if program:
        for page in ("index.html", "prompt.html", "minimal-indicator.html"):
            loaded = side.moment("mark", page, "load", timeout=30)
            last = max(last, loaded or now_ms())
    settled = max(last + 2000, side.started_ms + 6000)
    time.sleep(max(0.0, (settled - now_ms()) / 1000))
    root = side.process.pid
    figures["start_cpu"] = sum(stat_ticks(pid, children=pid == root) for pid in tree(root)) * 1000 / clock_tick
    figures["ui_pss"] = pss_kib(root)
    figures["all_pss"] = sum(pss_kib(pid) for pid in tree(root))
    figures["web_n"] = sum(1 for pid in descendants(root) if comm(pid).startswith("WebKitWebProces"))
    if with_idle:
        before = cpu_sample(tree(root))
        time.sleep(idle_seconds)
        figures["idle_shown"] = cpu_between(before, cpu_sample(tree(root)))
        if round_index == 0 and switches > 0:
            web = lambda: sum(pss_kib(pid) for pid in descendants(root) if comm(pid).startswith("WebKitWebProces"))
            figures["web_pss_before"] = web()
            since = side.send(f"switch {switches}")
            side.wait_for(lambda line: True if line == ["switched", str(switches)] else None, timeout=switches + 60,
                          since=since)
            time.sleep(10)
            figures["web_pss_after"] = web()
        side.send("hide")
        time.sleep(3)
        before = cpu_sample(tree(root))
        time.sleep(idle_seconds)
        figures["idle_hidden"] = cpu_between(before, cpu_sample(tree(root)))
    side.stop()
    return figures


# --- streaming ----------------------------------------------------------------------


def web_cpu(side):
    pid = side.web_process()
    return cpu_sample([pid]) if pid else {}


def ui_cpu(side):
    return cpu_sample([side.process.pid])


class Recording:
    """With MORVANTIX_BENCH_PERF: `perf record` of a side's web process over
    each measured span (400-500, 1,900-2,000), started and stopped by pid."""

    count = 0

    def __init__(self, side, label):
        self.side = side
        self.label = label
        self.running = None

    def at(self, piece):
        if not perf_folder:
            return
        if piece in (400, 1900) and self.running is None:
            pid = self.side.web_process()
            if pid is None:
                return
            Recording.count += 1
            name = f"{Recording.count:02d}-{self.label}-{piece}.data".replace(", ", "-").replace(" ", "-")
            self.running = subprocess.Popen(["perf", "record", "-q", "-F", "2000", "-p", str(pid), "-o",
                                             os.path.join(perf_folder, name)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.add(self.running.pid)
        elif piece in (500, 2000) and self.running is not None:
            self.running.send_signal(signal.SIGINT)
            try:
                self.running.wait(30)
            except subprocess.TimeoutExpired:
                pass
            started.stop(self.running.pid)
            started.pids.remove(self.running.pid)
            self.running = None


def marks_hooks(side, samples, recording):
    def hook(at):
        def take():
            samples[at] = (web_cpu(side), ui_cpu(side))
            recording.at(at)
        return take
    return {at: hook(at) for at in (400, 500, 1900, 2000)}


def per_piece(samples, first, last, which=0):
    if first not in samples or last not in samples:
        return None
    return cpu_between(samples[first][which], samples[last][which]) / (last - first)


def floor_stream(side, shape):
    since = side.send(f"stream {pieces} {shape}")
    samples = {}
    recording = Recording(side, f"floor-{shape}")
    for at in (400, 500, 1900, 2000):
        if side.moment("piece", str(at), timeout=120, since=since) is not None:
            samples[at] = (web_cpu(side), ui_cpu(side))
            recording.at(at)
    side.wait_for(lambda line: True if line == ["streamed", str(pieces)] else None, timeout=120, since=since)
    side.send("reset")
    return samples


def program_stream(side, double, shape, hold_seconds):
    samples = {}
    held = {}
    double.arrived.clear()
    double.done.clear()

    def measure_hold():
        # While the run is held: the prompt window's loading border is all that moves.
        time.sleep(1)
        begin = (web_cpu(side), ui_cpu(side))
        start = time.time()
        time.sleep(hold_seconds - 2)
        end = (web_cpu(side), ui_cpu(side))
        seconds = time.time() - start
        held["web"] = cpu_between(begin[0], end[0]) / seconds / 1000
        held["ui"] = cpu_between(begin[1], end[1]) / seconds / 1000

    double.plan = {"hold": hold_seconds, "pieces": pieces, "shape": shape,
                   "hooks": marks_hooks(side, samples, Recording(side, f"{side.name}-{shape}"))}
    side.send("open b")
    if not double.arrived.wait(30):
        return samples, held
    measure_hold()
    double.done.wait(180)
    time.sleep(2)
    side.send("hide prompt")
    time.sleep(1)
    return samples, held


def streaming_figures():
    double = Double()
    if not os.path.exists(f"{data}/morvantix.db"):
        # The program creates its database at its first start.
        first = launch("Morvantix", 99)
        first.moment("mark", "index.html", "load", timeout=60)
        first.stop()
    with sqlite3.connect(f"{data}/morvantix.db") as database:
        database.execute("""INSERT OR REPLACE INTO prompts (id, name, prompt, "order", created_at, updated_at)
                            VALUES ('b', 'Bench', '{{input}}', 0, 1, 1)""")
    env["MORVANTIX_TEST_API_ORIGIN"] = double.origin
    results = {}
    floor = Side("floor, CPU", [floor_exe, "--cpu", "--stream"], env, open(f"{work}/floor-stream.log", "w"))
    if not floor.moment("mark", "floor", "load", timeout=60):
        print("  streaming: the floor's window did not load")
        floor.stop()
        return results
    # One program at a time (a second would hand over to the first and end), each beside the floor.
    for name in programs:
        program = launch(name, 100)
        got = results[name] = {shape: {"program": [], "floor": [], "program_ui": [], "held": []} for shape in shapes}
        if not program.moment("mark", "prompt.html", "load", timeout=60):
            print(f"  streaming: the prompt window of {name} did not load")
        else:
            for round_index in range(rounds):
                for shape in shapes:
                    order = [("program", program), ("floor", floor)]
                    if round_index % 2:
                        order.reverse()
                    for who, side in order:
                        progress(f"streaming round {round_index + 1}, {shape}: {name if who == 'program' else who}")
                        if who == "floor":
                            samples = floor_stream(side, shape)
                        else:
                            samples, held = program_stream(side, double, shape, hold_seconds=6)
                            if held:
                                got[shape]["held"].append(held)
                            got[shape]["program_ui"].append((per_piece(samples, 400, 500, 1), per_piece(samples, 1900, 2000, 1)))
                        got[shape][who].append((per_piece(samples, 400, 500), per_piece(samples, 1900, 2000)))
        program.stop()
    floor.stop()
    return results


# --- printing -------------------------------------------------------------------------


def spread(values, unit, scale=1.0, digits=0):
    values = [v * scale for v in values if v is not None]
    if not values:
        return "-"
    median = statistics.median(values)
    return f"{median:,.{digits}f} {unit} ({min(values):,.{digits}f}-{max(values):,.{digits}f})".replace(" ()", "")


def ratios(mine, floors):
    pairs = [(m / f) for m, f in zip(mine, floors) if m is not None and f]
    if not pairs:
        return "-", None
    return f"{statistics.median(pairs):.2f}x ({min(pairs):.2f}-{max(pairs):.2f})", pairs


def row(label, program, floor, unit, goal="", scale=1.0, digits=0):
    text, _ = ratios(program, floor)
    print(f"  {label:<46} {spread(program, unit, scale, digits):<28} {spread(floor, unit, scale, digits):<28} {text}{goal}")


def progress(text):
    print(f"# {time.strftime('%H:%M:%S')} {text}", file=sys.stderr, flush=True)


def print_start(figures, name):
    pick = lambda side, key: [f.get(key) if f else None for f in figures[side]]
    P = lambda key: pick(name, key)
    C = lambda key: pick("floor, CPU", key)
    print(f"  {'':<46} {name:<28} {'floor, CPU':<28} ratio")
    row("start to the main window mapped", P("mapped"), C("mapped"), "ms")
    row("start to first contentful paint", P("painted"), C("painted"), "ms", " (goal: at most 1.2x)")
    row("whole start, CPU of all processes", P("start_cpu"), C("start_cpu"), "ms", " (goal: at most 1.5x)")
    row(f"idle {idle_seconds:.0f} s, main window shown, all processes", P("idle_shown"), C("idle_shown"), "ms",
        " (goal: at most 3x)")
    row(f"idle {idle_seconds:.0f} s, hidden in the tray, all processes", P("idle_hidden"), C("idle_hidden"), "ms",
        " (goal: at most 1.5x)")
    row("PSS of all processes (Morvantix: three windows)", P("all_pss"), C("all_pss"), "MiB", " (goal: at most 1.3x)",
        scale=1 / 1024, digits=1)
    _, ui = ratios(P("ui_pss"), C("ui_pss"))
    row("PSS of the UI process", P("ui_pss"), C("ui_pss"), "MiB",
        f" (goal: at most 1.2x in every round; highest {max(ui):.2f}x)" if ui else "", scale=1 / 1024, digits=1)
    first = (figures[name] or [None])[0] or {}
    floor_first = (figures["floor, CPU"] or [None])[0] or {}
    if "web_pss_after" in first and "web_pss_after" in floor_first:
        growth = lambda f: (f["web_pss_after"] - f["web_pss_before"]) * 100 / max(1, f["web_pss_before"])
        print(f"  web processes' PSS after {switches} theme and language switches: Morvantix {growth(first):+.1f} %, "
              f"floor {growth(floor_first):+.1f} % (goal: within 10 %)")


def print_streams(streams, name):
    print(f"  {'streaming, 50 pieces a second':<46} {name:<28} {'floor page, CPU':<28} ratio")
    for shape, label in (("paragraphs", "paragraphs of 40 pieces"), ("single", "one paragraph")):
        if shape not in streams:
            continue
        got = streams[shape]
        for index, span in ((0, "400-500"), (1, "1,900-2,000")):
            mine = [pair[index] for pair in got["program"]]
            floor = [pair[index] for pair in got["floor"]]
            row(f"web process per piece at {span}, {label}", mine, floor, "ms", " (goal: at most 3x)", digits=2)
        ui_mine = [pair[1] for pair in got["program_ui"]]
        print(f"  {'  the UI process per piece at 1,900-2,000':<46} {spread(ui_mine, 'ms', digits=2)}")
    held = [h for shape in streams.values() for h in shape["held"]]
    print(f"  {'prompt window, a run held, web process':<46} {spread([h['web'] for h in held], 'of a core', digits=3)}"
          f"  UI process {spread([h['ui'] for h in held], 'of a core', digits=3)} (goal: at most 0.15 in all)")


def main():
    start_display()
    # Before any program asks the bus for the Secret Service, which would start a locked one.
    store_api_key()
    os.makedirs(data, exist_ok=True)
    # The program starts on its main page: onboarding is done.
    with open(f"{data}/settings.json", "w") as settings:
        settings.write('{"onboarding": {"completed": true, "currentStep": "complete"}}\n')
    load_before = os.getloadavg()[0]
    figures = {name: [] for name in [*programs, "floor, CPU", "floor, GL"]}
    for round_index in range(rounds if "start" in parts else 0):
        order = ["floor, CPU", *programs]
        if round_index % 2:
            order.reverse()
        for name in order + ["floor, GL"]:
            progress(f"round {round_index + 1}: {name}")
            figures[name].append(start_figures(name, round_index, with_idle=name != "floor, GL"))
    streams = None
    if "stream" in parts:
        progress("streaming")
        streams = streaming_figures()
    print(f"desktop beside the floor: {rounds} rounds, median (range); ratio to the floor, the median of each round's "
          f"(load average {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, on {os.cpu_count()} cores)")
    for name in programs:
        if "start" in parts:
            print_start(figures, name)
        if streams and name in streams:
            print_streams(streams[name], name)
    if "start" in parts:
        G = lambda key: [f.get(key) if f else None for f in figures["floor, GL"]]
        print(f"  the GL floor beside them: mapped {spread(G('mapped'), 'ms')}, first contentful paint "
              f"{spread(G('painted'), 'ms')}, start CPU {spread(G('start_cpu'), 'ms')}, PSS of all processes "
              f"{spread(G('all_pss'), 'MiB', 1 / 1024, 1)}")


def on_signal(number, frame):
    raise SystemExit(128 + number)


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)
try:
    main()
finally:
    left = started.stop_all()
    if left:
        print(f"  processes still running after the bench: {left}")
    subprocess.run(["rm", "-rf", work])
