#!/usr/bin/env python3
"""Drives morvantix-headless as a hostile local client would: a WebSocket
upgrade without the start token, SQL results of 300 MB, store loads of the
database and the debug log, and a flood of calls whose answers are never read.
Prints what it measured (memory, waits); asserts only the outcomes: refused,
answered, the database in place, with generous bounds."""
import os
import sys
import time

from bridge_client import Program, WebSocket, flood, status_kb

BINARY = sys.argv[1]
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


SELECT = "plugin:sql|select"
DB = "sqlite:morvantix.db"

program = Program(BINARY)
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
    rss_before = status_kb(pid, "VmRSS")
    sent, dropped, highest = flood(program, 12, {"id": 1, "cmd": SELECT, "args": {"db": DB, "query": "SELECT 1"}})
    print(f"    {sent} unread calls from 3 connections in 12 s ({dropped} times dropped); "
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
