"""What the update tests share: TAP-like check lines with their tally, and
stopping a program of ours by its process id."""
import os
import signal
import subprocess

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def all_passed():
    return bool(results) and all(results)


def stop(process):
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
