#!/usr/bin/env python3
"""Prints how the SQL service of morvantix-headless answers under load, each
figure beside a reference measured in the same run: a short select while a
long one runs, and while another page's three endless ones run, against the
short select alone; the memory a refused 300 MB result costs, against an
answered 1 MB one; a fresh caller after a flood of unread calls, against the
short select alone. Figures only.

usage: bench/sql_service.py <morvantix-headless>"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from bridge_client import Program, flood, status_kb  # noqa: E402

SELECT = "plugin:sql|select"
DB = "sqlite:morvantix.db"
LONG = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000) "
        "SELECT count(*) AS n FROM c")


ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c"


def rows_of(count, value):
    return f"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {count}) SELECT {value} AS v FROM c"


def short_selects(page, first_id, count):
    waits = []
    for i in range(count):
        started = time.perf_counter()
        page.call(first_id + i, SELECT, {"db": DB, "query": "SELECT 1"})
        waits.append((time.perf_counter() - started) * 1000)
    return statistics.median(waits)


def main():
    program = Program(sys.argv[1])
    try:
        pid = program.process.pid
        page = program.page()
        alone = short_selects(page, 1, 50)

        # The long read goes first; the short ones are sent while it runs.
        long_page = program.page()
        long_page.send({"id": 1, "cmd": SELECT, "args": {"db": DB, "query": LONG}})
        time.sleep(0.1)
        beside = short_selects(page, 100, 50)
        started = time.perf_counter()
        long_page.receive()
        print(f"sql: a short select while a long one runs: {beside:.2f} ms (alone {alone:.2f} ms, ratio {beside / alone:.2f}); "
              f"the long one ended {(time.perf_counter() - started) * 1000:.0f} ms after the last short one")
        long_page.close()

        # Three endless selects of one page, as many as one page may hold; the
        # short ones come from another page while they run, and closing their
        # page stops them.
        endless_page = program.page()
        for i in range(3):
            endless_page.send({"id": 300 + i, "cmd": SELECT, "args": {"db": DB, "query": ENDLESS}})
        time.sleep(0.1)
        beside_endless = short_selects(page, 400, 50)
        endless_page.close()
        print(f"sql: a short select of another page while one page's three endless selects run: {beside_endless:.2f} ms "
              f"(alone {alone:.2f} ms, ratio {beside_endless / alone:.2f})")

        def peak_of(query, message_id):
            before = status_kb(pid, "VmHWM")
            started = time.perf_counter()
            reply = page.call(message_id, SELECT, {"db": DB, "query": query})
            return (time.perf_counter() - started) * 1000, (status_kb(pid, "VmHWM") - before) / 1024, "err" in reply

        small_ms, small_mb, _ = peak_of(rows_of(1, "printf('%.*c', 1000000, 'x')"), 200)
        big_ms, big_mb, refused = peak_of(rows_of(300, "printf('%.*c', 1000000, 'x')"), 201)
        print(f"sql: a result of 300 MB {'refused' if refused else 'ANSWERED'} in {big_ms:.0f} ms, the peak grew by "
              f"{big_mb:.0f} MB (an answered 1 MB result: {small_ms:.0f} ms, {small_mb:.0f} MB)")

        rss_before = status_kb(pid, "VmRSS")
        _, _, highest = flood(program, 5, {"id": 1, "cmd": SELECT, "args": {"db": DB, "query": "SELECT 1"}})
        fresh = program.page()
        started = time.perf_counter()
        fresh.call(1, SELECT, {"db": DB, "query": "SELECT 1"})
        after = (time.perf_counter() - started) * 1000
        print(f"sql: a fresh caller after 5 s of unread calls from 3 connections: {after:.1f} ms (a short select alone "
              f"{alone:.2f} ms, ratio {after / alone:.0f}); resident {rss_before / 1024:.0f} MB before, at most "
              f"{highest / 1024:.0f} MB during")
    finally:
        program.stop()


main()
