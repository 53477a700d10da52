#!/usr/bin/env python3
"""An update end to end: morvantix-headless checks a loopback update server of
our own, installs the package that scripts/package built and signed with a key
made for this run, refuses one signed by another key and an old one offered
as a new version, and restarts into the installed launcher with its own
arguments."""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from bridge_client import stop_process
from update_support import all_passed, check

BINARY, PACKAGE_SCRIPT = sys.argv[1], sys.argv[2]

root = tempfile.mkdtemp(prefix="morvantix-update-")
served = os.path.join(root, "served")
os.makedirs(served)
marker = os.path.join(root, "restarted")


def make_keys(name):
    folder = os.path.join(root, name)
    os.makedirs(folder)
    subprocess.run(["minisign", "-G", "-W", "-p", f"{folder}/key.pub", "-s", f"{folder}/key.sec"], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def make_package(version, keys, port):
    tree = os.path.join(root, "tree-" + version)
    os.makedirs(os.path.join(tree, "bin"), exist_ok=True)
    launcher = os.path.join(tree, "bin", "morvantix")
    with open(launcher, "w") as file:
        file.write(f'#!/bin/sh\necho "{version} $*" > "{marker}"\n')
    os.chmod(launcher, 0o755)
    out = os.path.join(root, "out-" + version)
    url = f"http://127.0.0.1:{port}/morvantix-{version}-linux-x86_64.tar.gz"
    subprocess.run([PACKAGE_SCRIPT, "--version", version, "--key", f"{keys}/key.sec", "--out", out, "--tree", tree,
                    "--url", url, "--notes", "Fixes"], check=True, stdout=subprocess.DEVNULL)
    name = f"morvantix-{version}-linux-x86_64.tar.gz"
    shutil.copy(os.path.join(out, name), os.path.join(served, name))
    shutil.copy(os.path.join(out, name + ".json"), os.path.join(served, "release.json"))


server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "update_server.py"), served],
                          stdout=subprocess.PIPE, text=True)
program = None
try:
    port = int(re.fullmatch(r"port (\d+)\n", server.stdout.readline()).group(1))
    ours, other = make_keys("ours"), make_keys("other")
    with open(f"{ours}/key.pub", "rb") as file:
        pubkey = base64.b64encode(file.read()).decode()

    data = os.path.join(root, "data")
    env = dict(os.environ, HOME=root, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_RUNTIME_DIR=root, MORVANTIX_TEST_MAKER_ORIGIN=f"http://127.0.0.1:{port}",
               MORVANTIX_TEST_UPDATER_PUBKEY=pubkey)
    program = subprocess.Popen([BINARY, "--autostart"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    base = token = None
    deadline = time.time() + 30
    while time.time() < deadline and token is None:
        line = program.stdout.readline()
        if not line:
            break
        match = re.fullmatch(r"bridge (http://127\.0\.0\.1:\d+/) token=([0-9a-f]{32})\n", line)
        if match:
            base, token = match.groups()

    def invoke(cmd, args=None, timeout=60):
        request = urllib.request.Request(base + "__control/invoke", method="POST",
                                         data=json.dumps({"label": "main", "cmd": cmd, "args": args or {}}).encode())
        request.add_header("Authorization", "Bearer " + token)
        request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=timeout) as response:
            answer = json.loads(response.read())
            answer.pop("id", None)
            return answer

    install_root = os.path.join(data, "com.quendarro.morvantix", "app")

    make_package("2.1.0", other, port)
    found = invoke("check_for_updates", {"channelOverride": "beta"})
    check("the core's check finds the release", found.get("ok", {}).get("version") == "2.1.0", found)
    offer = invoke("plugin:updater|check", {"allowDowngrades": False, "headers": {"X-Channel": "stable"}})
    refused = invoke("plugin:updater|download_and_install", {"rid": offer.get("ok", {}).get("rid", 0),
                                                            "onEvent": {"__channel__": 1}})
    check("a package signed by another key is refused", "signed by another key" in refused.get("err", ""), refused)
    check("nothing reached the install folder", not os.path.exists(os.path.join(install_root, "current")))

    # An old package signed by our key, offered as a new version with its real signature.
    make_package("1.0.0", ours, port)
    release = os.path.join(served, "release.json")
    with open(release) as file:
        described = json.load(file)
    described["version"] = "9.0.0"
    with open(release, "w") as file:
        json.dump(described, file)
    offer = invoke("plugin:updater|check", {"allowDowngrades": False, "headers": {"X-Channel": "stable"}})
    check("the old package is offered as 9.0.0", offer.get("ok", {}).get("version") == "9.0.0", offer)
    refused = invoke("plugin:updater|download_and_install", {"rid": offer.get("ok", {}).get("rid", 0),
                                                            "onEvent": {"__channel__": 3}})
    check("an old package offered as a new version is refused for its signed version",
          "signed as \"morvantix 1.0.0 linux" in refused.get("err", ""), refused)
    check("nothing reached the install folder", not os.path.exists(os.path.join(install_root, "current")))

    make_package("2.1.0", ours, port)
    offer = invoke("plugin:updater|check", {"allowDowngrades": False, "headers": {"X-Channel": "stable"}})
    check("the page-side check offers the release", offer.get("ok", {}).get("version") == "2.1.0", offer)
    installed = invoke("plugin:updater|download_and_install", {"rid": offer["ok"]["rid"], "onEvent": {"__channel__": 2}})
    check("the package signed by the configured key installs", installed == {"ok": None}, installed)
    check("current names the new version", os.readlink(os.path.join(install_root, "current")) == "2.1.0")
    with open(os.path.join(served, "requests.log")) as log:
        channels = [line.split()[1] for line in log if line.startswith("/api/update?")]
    check("the checks sent their channels", channels == ["beta", "stable", "stable", "stable"], channels)

    try:
        invoke("plugin:process|restart", timeout=10)
    except Exception:
        pass  # the process was replaced before it could answer
    program.wait(timeout=30)
    with open(marker) if os.path.exists(marker) else open(os.devnull) as file:
        ran = file.read()
    check("the restart ran the installed launcher with the same arguments", ran == "2.1.0 --autostart\n", repr(ran))
finally:
    if program is not None:
        stop_process(program)
    stop_process(server)
    shutil.rmtree(root, ignore_errors=True)

sys.exit(0 if all_passed() else 1)
