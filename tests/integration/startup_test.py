#!/usr/bin/env python3
"""Start-up of the program on the headless backend with a fresh data folder:
the printed lines in order, the migrated database, the stores, the tray, a
second launch, a changed migration text and a missing tray icon."""
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

from bridge_client import read_bridge_line

BINARY = sys.argv[1]
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def environment(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"))


def fresh_home():
    home = tempfile.mkdtemp(prefix="morvantix-startup-")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    return home


def data_dir(home):
    return os.path.join(home, "data", "com.quendarro.morvantix")


class Program:
    """One process; lines before the ready line are kept in order."""

    def __init__(self, home, *args, binary=BINARY):
        self.process = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment(home), text=True)
        self.lines = []
        self.base, _, self.token = read_bridge_line(self.process, self.lines)

    def control(self, route, body=None):
        request = urllib.request.Request(self.base + "__control/" + route, method="GET" if body is None else "POST",
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Authorization", "Bearer " + self.token)
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        return self.process.stderr.read()


def run_to_end(home, *args, binary=BINARY):
    process = subprocess.run([binary, *args], env=environment(home), capture_output=True, text=True, timeout=30)
    return process.returncode, process.stdout, process.stderr


# First start, nothing on disk.
home = fresh_home()
first = Program(home)
try:
    check("a first start gets ready", first.base is not None, first.lines)
    early = [
        "=== Checking for early migration ===",
        "Old dir: " + os.path.join(home, "data", "com.quendarro.pellquist"),
        "New dir: " + data_dir(home),
        "Old directory does not exist, no migration needed",
    ]
    windows = ["Prompt window created successfully (hidden)", "Minimal indicator window created successfully (hidden)"]
    expected = early + [
        "Using default i18n language: en",
        "Running migrations from version 0 to 1",
        "Starting prompts migration to SQLite...",
        "No prompts to migrate or error loading: No prompts key in store",
        "Migrations complete",
    ] + windows
    check("a first start prints its lines in order", first.lines == expected, first.lines)
    database = os.path.join(data_dir(home), "morvantix.db")
    with sqlite3.connect(database) as connection:
        tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')")}
        versions = [row[0] for row in connection.execute("SELECT version FROM _morvantix_migrations ORDER BY version")]
    check("the database holds both tables and their indexes",
          {"prompts", "prompt_runs", "idx_prompts_order", "idx_prompt_runs_created_at", "idx_prompt_runs_prompt_id"} <= tables, tables)
    check("the database records migrations 1 to 8", versions == list(range(1, 9)), versions)
    with open(os.path.join(data_dir(home), "settings.json")) as file:
        settings = json.load(file)
    check("settings.json records schema_version 1", settings.get("schema_version") == 1, settings)
    tray = first.control("tray").get("main") if first.base else None
    ids = [entry.get("id") for entry in (tray or {}).get("menu", [])]
    check("the tray menu exists with its first layout", tray is not None and "show" in ids and "quit" in ids, tray)

    # A second launch hands over and ends with 0; it brings main forward.
    first.control("window-event", {"label": "main", "event": "close-requested"})
    hidden = first.control("windows")["main"]["visible"]
    code, out, err = run_to_end(home)
    check("a second launch exits with 0", code == 0, (code, out, err))
    time.sleep(0.3)
    check("a second launch brings main forward", hidden is False and first.control("windows")["main"]["visible"])
    first.control("window-event", {"label": "main", "event": "close-requested"})
    code, out, err = run_to_end(home, "--autostart")
    time.sleep(0.3)
    check("a second launch with --autostart leaves main hidden",
          code == 0 and not first.control("windows")["main"]["visible"], code)
finally:
    first.stop()

# A later start skips the import and keeps the database.
again = Program(home)
try:
    check("a later start skips the import", again.lines == early + ["Using default i18n language: en"] + windows, again.lines)
finally:
    again.stop()

# A damaged store file is moved aside, never overwritten: settings.json then
# counts as not loaded, so the import's version stays unrecorded until a start
# finds the file sound. Temporary files of interrupted saves go once stale.
home_damaged = fresh_home()
folder = data_dir(home_damaged)
os.makedirs(folder)
damaged = {"settings.json": "{not json", "language.json": "[\"de\"]"}
for name, text in damaged.items():
    with open(os.path.join(folder, name), "w") as file:
        file.write(text)
leftovers = [".settings.json.Ab12Cd", ".language.json.x9Y8z7"]
for name in leftovers:
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write('{"half": ')
    os.utime(path, (time.time() - 600, time.time() - 600))
started = Program(home_damaged)
try:
    check("a start with damaged stores gets ready", started.base is not None, started.lines)
finally:
    err = started.stop()
asides = {name: [entry for entry in os.listdir(folder) if entry.startswith(name + ".damaged-")] for name in damaged}
check("each damaged file is kept beside under a name of its own", all(len(found) == 1 for found in asides.values()), asides)
kept = all(open(os.path.join(folder, found[0])).read() == damaged[name] for name, found in asides.items() if found)
check("the damaged copies hold the bytes as they were", kept)
aside = asides["settings.json"][0] if asides["settings.json"] else "?"
expected_error = ("Migration error (non-fatal): Failed to load settings store: settings.json was damaged "
                  "(not valid JSON (at byte 3)) and was moved to " + aside)
check("the start reports that the settings store could not be loaded", expected_error in err.splitlines(), err)
check("the start says it moved the file aside",
      "store: settings.json was damaged (not valid JSON (at byte 3)) and was moved to " + aside + "; starting from an empty document"
      in err.splitlines(), err)
check("the damaged language store reads as no choice", "Using default i18n language: en" in started.lines, started.lines)
check("no settings.json records the version over the damaged one", not os.path.exists(os.path.join(folder, "settings.json")))
check("the stale temporary files are gone", not any(os.path.exists(os.path.join(folder, name)) for name in leftovers))
again = Program(home_damaged)
try:
    check("the next start runs the import and records it", "Migrations complete" in again.lines, again.lines)
finally:
    again.stop()

# A recorded migration text that differs from the list ends the start with 101.
home_changed = fresh_home()
os.makedirs(data_dir(home_changed))
with sqlite3.connect(os.path.join(data_dir(home), "morvantix.db")) as source, \
        sqlite3.connect(os.path.join(data_dir(home_changed), "morvantix.db")) as target:
    source.backup(target)
with sqlite3.connect(os.path.join(data_dir(home_changed), "morvantix.db")) as connection:
    connection.execute("UPDATE _morvantix_migrations SET checksum = ? WHERE version = 1", (hashlib.sha384(b"changed").digest(),))
code, out, err = run_to_end(home_changed)
check("a changed migration text ends the start with 101", code == 101 and "building the application failed" in err, (code, err))

# A missing tray icon ends the start with 101.
home_icon = fresh_home()
lonely = os.path.join(home_icon, "bin")
os.makedirs(lonely)
shutil.copy(BINARY, lonely)
code, out, err = run_to_end(home_icon, binary=os.path.join(lonely, os.path.basename(BINARY)))
check("a missing tray icon ends the start with 101", code == 101 and "Failed to setup app: " in err, (code, err))

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
