#!/usr/bin/env python3
"""The installed program's --help and --version: answered at once with exit
code 0 and only their text, without the early copy, the single-instance guard
or any folder of the user's; a newer per-user install answers them for itself."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from update_support import all_passed, check

DESKTOP, APP_JSON = sys.argv[1], sys.argv[2]
with open(APP_JSON) as file:
    VERSION = json.load(file)["version"]


def environment(root, **extra):
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"), LANG="C.UTF-8")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "MORVANTIX_HANDED_ON_FROM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env.update(extra)
    return env


def fresh_root():
    root = tempfile.mkdtemp(prefix="morvantix-command-line-")
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    return root


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, folders, names in os.walk(root) for name in folders + names if name != "run")


def run(root, arguments, **extra):
    return subprocess.run([DESKTOP] + arguments, env=environment(root, **extra), capture_output=True, text=True,
                          timeout=30, stdin=subprocess.DEVNULL)


roots = []
try:
    cases = [
        (["--version"], "version"),
        (["--help"], "help"),
        (["-h"], "help"),
        (["--autostart", "--version"], "version"),
        (["--version", "--help"], "version"),
    ]
    for arguments, kind in cases:
        root = fresh_root()
        roots.append(root)
        done = run(root, arguments)
        name = " ".join(arguments)
        check(f"{name}: exit code 0 and nothing on standard error", done.returncode == 0 and done.stderr == "",
              (done.returncode, done.stderr))
        if kind == "version":
            check(f"{name}: prints the name and version alone", done.stdout == f"Morvantix {VERSION}\n", done.stdout)
        else:
            check(f"{name}: prints what the program is, its usage and --autostart, and no start-up line",
                  done.stdout.startswith(f"Morvantix {VERSION}\n") and "\nUsage: morvantix [OPTION]\n" in done.stdout
                  and "\n  --autostart " in done.stdout and "===" not in done.stdout, done.stdout)
        # The guard would make its lock and socket in the runtime folder, the
        # early copy and the database their folders in the data folder.
        check(f"{name}: touches no folder of the user's, the runtime folder included", files_under(root) == [],
              files_under(root))

    root = fresh_root()
    roots.append(root)
    german = run(root, ["--help"], LANG="de_DE.UTF-8")
    check("--help speaks the locale's language", german.returncode == 0 and "\nAufruf: morvantix [OPTION]\n" in german.stdout,
          german.stdout)

    # A recorded newer per-user install is what "morvantix" runs: it answers,
    # and the hand-on is not announced.
    root = fresh_root()
    roots.append(root)
    folder = os.path.join(root, "data", "com.quendarro.morvantix", "app", "99.0.0")
    os.makedirs(os.path.join(folder, "bin"))
    launcher = os.path.join(folder, "bin", "morvantix")
    with open(launcher, "w") as file:
        file.write('#!/bin/sh\necho "Morvantix 99.0.0 ($*) from $MORVANTIX_HANDED_ON_FROM"\n')
    os.chmod(launcher, 0o755)
    with open(os.path.join(folder, ".morvantix-installed"), "w") as file:
        file.write("99.0.0\n")
    os.symlink("99.0.0", os.path.join(root, "data", "com.quendarro.morvantix", "app", "current"))
    handed = run(root, ["--version"])
    check("a newer per-user install answers --version, and quietly",
          handed.returncode == 0 and handed.stdout == f"Morvantix 99.0.0 (--version) from {VERSION}\n", handed.stdout)
finally:
    for root in roots:
        shutil.rmtree(root, ignore_errors=True)

sys.exit(0 if all_passed() else 1)
