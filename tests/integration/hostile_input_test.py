#!/usr/bin/env python3
"""The hostile inputs of the program's local surfaces, as one table: a page
script through the SQL and store services, files planted in the data folder
and in the former product's folder, a damaged prompt list, a provider that
echoes the key, and idle peers on the single-instance socket. Each row names
the attack and what it must get, and after it the next caller is answered in
time. Prints what it measured; the bounds are generous, far above the
milliseconds a sound program takes and below what the faults cost (no answer
at all, or one only after a statement's whole time budget).

The update attack (an old package offered as a new version) is in
update_install_test.py, beside the update server it needs; the web view's
folder modes in tests/desktop/program_check.sh; the clipboard's text in the
prompt window's tests."""
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from bridge_client import WebSocket, read_bridge_line, status_kb, stop_process

BINARY = sys.argv[1]
DB = "sqlite:morvantix.db"
SELECT = "plugin:sql|select"
EXECUTE = "plugin:sql|execute"
ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c"
# What "in time" is: a sound program answers within milliseconds; a caller
# held behind runaway statements waits their whole budget, or for ever.
IN_TIME = 5.0
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def data_of(home):
    return os.path.join(home, "data", "com.quendarro.morvantix")


def former_of(home):
    return os.path.join(home, "data", "com.quendarro.pellquist")


class Program:
    """morvantix-headless on a home of its own, prepared before it starts."""

    def __init__(self, prepare=None, home=None):
        self.home = home or tempfile.mkdtemp(prefix="morvantix-hostile-")
        self.runtime = os.path.join(self.home, "run")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.makedirs(data_of(self.home), exist_ok=True)
        if prepare:
            prepare(self.home)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.runtime,
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.env.update(extra_environment)
        self.errors = tempfile.TemporaryFile(mode="w+")
        started = time.time()
        self.process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=self.errors, env=self.env, text=True)
        self.lines = []
        _, self.port, self.token = read_bridge_line(self.process, self.lines)
        self.ready_after = time.time() - started
        self.origin = f"http://127.0.0.1:{self.port}"

    def page(self):
        return WebSocket(self.port, f"label=main&token={self.token}", self.origin)

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read()

    def stop(self, keep=False):
        stop_process(self.process)
        if not keep:
            shutil.rmtree(self.home, ignore_errors=True)


# A page statement's budget is ten minutes; the test builds' shorter one lets
# the endless statements be stopped within the test.
extra_environment = {"MORVANTIX_TEST_SQL_BUDGET_MS": "3000"}
next_id = [1000]


def call(page, cmd, args):
    next_id[0] += 1
    return page.call(next_id[0], cmd, args)


def next_caller_in_time(program, what):
    """Another page's short read and a write, each timed."""
    other = program.page()
    started = time.time()
    read = call(other, SELECT, {"db": DB, "query": "SELECT 1 AS one"})
    read_took = time.time() - started
    started = time.time()
    write = call(other, EXECUTE, {"db": DB, "query": "INSERT INTO prompts (id, name, prompt, created_at, updated_at) "
                                  "VALUES ($1, 'n', 'p', 1, 1)", "values": [f"next-{next_id[0]}"]})
    write_took = time.time() - started
    other.close()
    print(f"    after {what}: the next read took {read_took * 1000:.0f} ms, the next write {write_took * 1000:.0f} ms")
    check(f"after {what}, the next caller's read and write are answered within {IN_TIME:.0f} s",
          read.get("ok") == [{"one": 1}] and write.get("ok", {}).get("rowsAffected") == 1
          and max(read_took, write_took) < IN_TIME, (read, write, read_took, write_took))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# --- the SQL service: one call each ---------------------------------------------
def refused(*parts):
    return lambda reply: "err" in reply and all(part in reply["err"] for part in parts)


SQL_ATTACKS = [
    # (attack, command, query, what it must get)
    ("fts3_tokenizer reads a native pointer", SELECT, "SELECT hex(fts3_tokenizer('simple')) AS p",
     refused("fts3_tokenizer is not allowed")),
    ("fts3_tokenizer plants a native pointer", SELECT, "SELECT fts3_tokenizer('x', x'4141414141414141') AS p",
     refused("fts3_tokenizer is not allowed")),
    ("a virtual table of a module the pages do not use", EXECUTE, "CREATE VIRTUAL TABLE temp.t USING fts3(tokenize=x)",
     refused("virtual tables are not allowed")),
    ("writable_schema on", EXECUTE, "PRAGMA writable_schema=ON", refused("PRAGMA writable_schema", "not allowed")),
    ("an UPDATE of sqlite_master", EXECUTE, "UPDATE sqlite_master SET sql = 'x' WHERE name = 'prompts'", refused()),
    ("locking_mode exclusive", EXECUTE, "PRAGMA locking_mode=EXCLUSIVE", refused("PRAGMA locking_mode", "not allowed")),
    ("journal_mode off", EXECUTE, "PRAGMA journal_mode=OFF", refused("PRAGMA journal_mode", "not allowed")),
    ("a transaction that is never committed", EXECUTE, "BEGIN", refused("transactions are not allowed")),
    ("a savepoint", EXECUTE, "SAVEPOINT s", refused("transactions are not allowed")),
    ("ATTACH of another file", EXECUTE, "ATTACH DATABASE '/tmp/morvantix-hostile.db' AS x", refused("ATTACH is not allowed")),
    ("load_extension", SELECT, "SELECT load_extension('/tmp/x.so') AS v", refused()),
    ("VACUUM INTO another file", EXECUTE, "VACUUM INTO '/tmp/morvantix-hostile.db'", refused("VACUUM INTO is not allowed")),
]

program = Program()
try:
    check("morvantix-headless starts", program.port is not None, program.lines)
    page = program.page()
    call(page, SELECT, {"db": DB, "query": "SELECT 1"})
    for attack, command, query, wanted in SQL_ATTACKS:
        reply = call(page, command, {"db": DB, "query": query})
        check(f"{attack}: refused", wanted(reply), reply)
        check(f"{attack}: the program still runs", program.process.poll() is None, program.process.returncode)
    next_caller_in_time(program, "the refused statements")
    rows = call(page, SELECT, {"db": DB, "query": "SELECT count(*) AS n FROM prompts"})
    check("the rows written after a refused BEGIN are there", rows.get("ok", [{}])[0].get("n") == 1, rows)
    check("no file was attached or written beside", not os.path.exists("/tmp/morvantix-hostile.db"))

    # --- statements that never end ---------------------------------------------
    runaway = program.page()
    for i in range(3):
        runaway.send({"id": 1 + i, "cmd": SELECT, "args": {"db": DB, "query": ENDLESS}})
    runaway.send({"id": 4, "cmd": EXECUTE, "args": {"db": DB, "query": ENDLESS}})
    time.sleep(0.3)
    next_caller_in_time(program, "three endless selects and an endless execute of one page")
    started = time.time()
    stopped = [runaway.receive() for _ in range(4)]
    print(f"    the endless statements were stopped {time.time() - started:.1f} s later: {stopped[0].get('err')}")
    check("endless statements are stopped with a text that names the budget",
          all("the most one statement may run" in reply.get("err", "") for reply in stopped), stopped)
    next_caller_in_time(program, "the stopped endless statements")

    # A page that goes away stops its statements at once.
    runaway = program.page()
    for i in range(3):
        runaway.send({"id": 10 + i, "cmd": SELECT, "args": {"db": DB, "query": ENDLESS}})
    time.sleep(0.5)
    runaway.close()
    time.sleep(0.5)
    before = cpu_seconds(program.process.pid)
    time.sleep(2)
    used = cpu_seconds(program.process.pid) - before
    print(f"    the program used {used:.2f} s of CPU in the 2 s after the page went (its statements ran on about 3 cores)")
    check("a page that goes away leaves no statement running", used < 1.0, f"{used:.2f} s")
    next_caller_in_time(program, "a page that went away with its statements running")

    # --- store files planted in the data folder --------------------------------
    folder = data_of(program.home)
    os.mkfifo(os.path.join(folder, "fifo.json"))
    os.symlink("/dev/zero", os.path.join(folder, "zero.json"))
    with open(os.path.join(folder, "sparse.json"), "wb") as sparse:
        sparse.truncate(1 << 30)
    STORE_ATTACKS = [
        ("a FIFO named like a store", "fifo.json", refused("not a regular file")),
        ("a store linked to /dev/zero", "zero.json", refused("not a regular file")),
        ("a sparse store of 1 GB", "sparse.json", lambda reply: "ok" in reply),
        ("a store name with a line feed", "ho\n.json", refused("invalid store path")),
        ("a store name with a right-to-left override", "ho\u202e.json", refused("invalid store path")),
        ("a store name with an escape", "ho\u001b[2J.json", refused("invalid store path")),
    ]
    peak_before = status_kb(program.process.pid, "VmHWM")
    for attack, name, wanted in STORE_ATTACKS:
        started = time.time()
        reply = call(page, "plugin:store|load", {"path": name})
        took = time.time() - started
        check(f"{attack}: answered as it must be within {IN_TIME:.0f} s", wanted(reply) and took < IN_TIME, (reply, took))
        next_caller_in_time(program, attack)
    grown = (status_kb(program.process.pid, "VmHWM") - peak_before) / 1024
    print(f"    the planted store files grew the program's peak by {grown:.0f} MB")
    check("the planted store files cost no more memory than a store may hold", grown < 100, f"{grown:.0f} MB")
    asides = [entry for entry in os.listdir(folder) if entry.startswith("sparse.json.damaged-")]
    check("the oversized store was moved aside", len(asides) == 1, os.listdir(folder))
    created = [entry for entry in os.listdir(folder) if entry.startswith("ho")]
    check("no store with an unreadable name was made", created == [], created)
    page.close()
finally:
    program.stop()


# --- files planted before a start ------------------------------------------------
def former_database(path, version):
    """A database of the former product with the schema of migrations 1 to
    `version` and a prompt of its own, and no bookkeeping of ours."""
    probe = Program()
    try:
        source = os.path.join(data_of(probe.home), "morvantix.db")
        with sqlite3.connect(source) as connection, sqlite3.connect(path) as target:
            connection.backup(target)
    finally:
        probe.stop()
    later = {6: [("prompts", "routing_sort"), ("prompts", "pinned_provider")],
             7: [("prompt_runs", "ttft_ms"), ("prompt_runs", "plan_type"), ("prompt_runs", "license_ref")],
             8: [("prompts", "temperature"), ("prompts", "top_p"), ("prompts", "max_tokens")]}
    kept = {"prompts", "prompt_runs", "idx_prompts_order", "idx_prompt_runs_created_at", "idx_prompt_runs_prompt_id"}
    with sqlite3.connect(path) as connection:
        # What the program makes beside the migrations (its statistics) goes too.
        for kind, name in connection.execute("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'").fetchall():
            if name not in kept:
                connection.execute(f"DROP {kind.upper()} IF EXISTS \"{name}\"")
        for dropped in range(8, version, -1):
            for table, column in later[dropped]:
                connection.execute(f"ALTER TABLE {table} DROP COLUMN {column}")
        connection.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('former', 'Former', 'p', 1, 1)")


def plant_in_former(home):
    former = former_of(home)
    os.makedirs(former)
    former_database(os.path.join(former, "pellquist.db"), 5)
    os.mkfifo(os.path.join(former, "language.json"))
    os.symlink("/dev/zero", os.path.join(former, "checklist.json"))
    with open(os.path.join(former, "theme.json"), "w") as file:
        json.dump({"theme": "dark"}, file)
    # The carry-over needs an empty data folder to carry into.
    os.rmdir(data_of(home))


def plant_fifo_settings(home):
    os.mkfifo(os.path.join(data_of(home), "settings.json"))


def plant_damaged_prompt_list(home):
    deep = "[" * 300 + "]" * 300
    text = ('{"prompts": [{"id": "a", "name": "Lone \\ud800 half", "prompt": "p {{input}}", "extra": ' + deep + '},'
            ' {"id": "b", "name": "Second", "prompt": "q"}]}')
    with open(os.path.join(data_of(home), "prompts.json"), "w") as file:
        file.write(text)


def plant_unmigratable_database(home):
    path = os.path.join(data_of(home), "morvantix.db")
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE prompts (id TEXT PRIMARY KEY, routing_sort TEXT)")
        connection.execute("INSERT INTO prompts VALUES ('kept', 'x')")


def prompts_of(program):
    page = program.page()
    rows = call(page, SELECT, {"db": DB, "query": "SELECT id, name FROM prompts ORDER BY id"})
    page.close()
    return rows.get("ok")


def versions_of(home):
    with sqlite3.connect(os.path.join(data_of(home), "morvantix.db")) as connection:
        return [row[0] for row in connection.execute("SELECT version FROM _morvantix_migrations ORDER BY version")]


START_ATTACKS = [
    # (attack, what is planted, what the start must get)
    ("a FIFO named settings.json in the data folder", plant_fifo_settings,
     lambda program: "Using default i18n language: en" in program.lines),
    ("the former folder with a database of migrations 1-5, a FIFO language.json and checklist.json linked to /dev/zero",
     plant_in_former,
     lambda program: versions_of(program.home) == list(range(1, 9))
     and {"id": "former", "name": "Former"} in (prompts_of(program) or [])
     and os.path.exists(os.path.join(data_of(program.home), "theme.json"))),
    ("a prompt list with a lone surrogate and nesting past 256 levels in an ignored field", plant_damaged_prompt_list,
     lambda program: prompts_of(program) is not None and len(prompts_of(program)) == 2
     and "Migrations complete" in program.lines),
    ("a database that cannot be brought up to date", plant_unmigratable_database,
     lambda program: "cannot be brought up to date" in program.stderr()
     and any(".could-not-migrate-" in entry for entry in os.listdir(data_of(program.home)))
     and versions_of(program.home) == list(range(1, 9))),
]

for attack, plant, wanted in START_ATTACKS:
    program = Program(plant)
    try:
        print(f"    {attack}: ready after {program.ready_after * 1000:.0f} ms")
        check(f"{attack}: the program starts within 30 s", program.port is not None, (program.lines, program.stderr()[-500:]))
        if program.port is None:
            continue
        check(f"{attack}: what it must get", wanted(program), (program.lines, program.stderr()[-800:]))
        next_caller_in_time(program, attack)
        program.stop(keep=True)
        again = Program(home=program.home)
        check(f"{attack}: the next start gets ready too", again.port is not None, again.stderr()[-500:])
        again.stop()
    finally:
        program.stop()


# --- a provider that echoes the key ----------------------------------------------
KEY = "sk-Quill7Harbor3Lantern/9+Vx?~Zeta"
# The forms a provider could echo the key in, each inside its error body.
ECHOED = {
    "as sent": KEY,
    "u-escaped": "".join(f"\\u{ord(c):04x}" for c in KEY),
    "Base64": base64.b64encode(KEY.encode()).decode(),
    "URL-safe Base64 of the header": base64.urlsafe_b64encode(("Bearer " + KEY).encode()).decode(),
    "percent-encoded": urllib.parse.quote(KEY, safe=""),
    "cut by a few characters": KEY[2:-3],
}


class Echo(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        echoes = ", ".join(f'"{name}": "{form}"' for name, form in ECHOED.items())
        body = ('{"error": {"message": "Incorrect API key", "echo": {' + echoes + "}}}").encode()
        self.send_response(401)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


echo = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
threading.Thread(target=echo.serve_forever, daemon=True).start()
extra_environment["MORVANTIX_TEST_API_ORIGIN"] = f"http://127.0.0.1:{echo.server_address[1]}"
program = Program()
try:
    page = program.page()
    reply = call(page, "generate_llm", {"provider": "openai", "model": "gpt-4o-mini", "promptTemplate": "{{input}}",
                                        "text": "hello", "apiKey": KEY})
    page.close()
    error = reply.get("err", "")
    print(f"    the error the page got: {error[:300]}")
    leaked = [name for name, form in ECHOED.items() if form in error]
    runs = [KEY[i:i + 16] for i in range(len(KEY) - 15) if KEY[i:i + 16] in error]
    check("a provider that echoes the key in other forms: the error holds none of them, nor 16 characters of the key",
          "[REDACTED]" in error and not leaked and not runs, (error, leaked, runs))
    next_caller_in_time(program, "a provider that echoed the key")
finally:
    program.stop()
    echo.shutdown()
    del extra_environment["MORVANTIX_TEST_API_ORIGIN"]


# --- idle peers on the single-instance socket --------------------------------------
program = Program()
try:
    address = os.path.join(program.runtime, "morvantix.sock")
    idle = []
    for _ in range(4):
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(address)
        idle.append(peer)
    started = time.time()
    second = subprocess.run([BINARY], env=program.env, capture_output=True, text=True, timeout=60)
    took = time.time() - started
    print(f"    a second launch behind four idle peers ended after {took * 1000:.0f} ms")
    check(f"a second launch behind four idle peers is handed over within {IN_TIME:.0f} s",
          second.returncode == 0 and took < IN_TIME, (second.returncode, second.stderr[-300:], took))
    for peer in idle:
        peer.close()
    next_caller_in_time(program, "four idle peers on the instance socket")
finally:
    program.stop()

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if results and passed == len(results) else 1)
