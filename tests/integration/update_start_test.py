#!/usr/bin/env python3
"""Starts with a per-user install in the data folder: an older program hands
on to the newer version our installer recorded, with its own arguments, and
to nothing else; a start removes what interrupted installs left behind."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bridge_client import stop_process
from update_support import all_passed, check

DESKTOP, HEADLESS = sys.argv[1], sys.argv[2]
RUNNING_VERSION = "2.0.0"
OWN_START = "=== Checking for early migration ===\n"


def read_until(process, pattern, seconds=30):
    """The first stdout line matching the pattern, or None once the program ends or the time is up."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            return None
        match = re.fullmatch(pattern, line)
        if match:
            return match
    return None


root = tempfile.mkdtemp(prefix="morvantix-start-")
marker = os.path.join(root, "handed-on")
try:
    env = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_RUNTIME_DIR=root)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MORVANTIX_HANDED_ON_FROM"):
        env.pop(name, None)
    install_root = os.path.join(root, "data", "com.quendarro.morvantix", "app")

    def install(version, record=True):
        """A version folder as our installer leaves it; "current" names it."""
        shutil.rmtree(install_root, ignore_errors=True)
        launcher = os.path.join(install_root, version, "bin", "morvantix")
        os.makedirs(os.path.dirname(launcher))
        with open(launcher, "w") as file:
            file.write(f'#!/bin/sh\n{{ echo "{version}"; echo "from=$MORVANTIX_HANDED_ON_FROM"; printf "%s\\n" "$@"; }} > "{marker}"\nexit 7\n')
        os.chmod(launcher, 0o755)
        if record:
            with open(os.path.join(install_root, version, ".morvantix-installed"), "w") as file:
                file.write(version + "\n")
        os.symlink(version, os.path.join(install_root, "current"))

    arguments = ["--autostart", "two words", ""]

    install("2.1.0")
    started = subprocess.run([DESKTOP] + arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60)
    handed = open(marker).read() if os.path.exists(marker) else ""
    check("an older start runs the newer installed version in its place", started.returncode == 7, started.returncode)
    check("with the same arguments, marked as handed on",
          handed == "2.1.0\nfrom=" + RUNNING_VERSION + "\n" + "".join(a + "\n" for a in arguments), repr(handed))
    check("and says so", "Starting the installed version: " in started.stdout, started.stdout)

    def starts_itself(name, extra_env=None):
        if os.path.exists(marker):
            os.unlink(marker)
        process = subprocess.Popen([DESKTOP, "--autostart"], env=dict(env, **(extra_env or {})), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            own = read_until(process, re.escape(OWN_START))
        finally:
            stop_process(process)
        check(name, own is not None and not os.path.exists(marker), "handed on" if os.path.exists(marker) else "no start")

    install(RUNNING_VERSION)
    starts_itself("the same version installed: the program starts itself")
    install("1.9.0")
    starts_itself("an older version installed: the program starts itself")
    install("2.1.0", record=False)
    starts_itself("a folder our installer did not record: the program starts itself")
    install("2.1.0")
    starts_itself("a program that was handed on never hands on again", {"MORVANTIX_HANDED_ON_FROM": "1.0.0"})

    # What a kill during a download and during an unpacking leaves, and what is not ours.
    shutil.rmtree(install_root, ignore_errors=True)
    os.makedirs(os.path.join(install_root, ".staging-Qx7rT2", "bin"))
    with open(os.path.join(install_root, ".staging-Qx7rT2", "bin", "morvantix"), "wb") as file:
        file.write(b"\0" * 4096)
    with open(os.path.join(install_root, ".download-9aZk3L"), "wb") as file:
        file.write(b"\x1f\x8b" + b"\0" * 4096)
    with open(os.path.join(install_root, "notes.txt"), "w") as file:
        file.write("mine")
    program = subprocess.Popen([HEADLESS], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        up = read_until(program, r"bridge (http://127\.0\.0\.1:\d+/) token=([0-9a-f]{32})\n")
        left = sorted(os.listdir(install_root))
    finally:
        stop_process(program)
    check("the program started", up is not None)
    check("a start removes the files of interrupted installs and nothing else", left == ["notes.txt"], left)
finally:
    shutil.rmtree(root, ignore_errors=True)

sys.exit(0 if all_passed() else 1)
