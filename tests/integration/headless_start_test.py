#!/usr/bin/env python3
"""Starts morvantix-headless as a user would start the program and checks what it
serves, answers and records: the ready line, pages with their policy, the
control endpoint's token, command refusals, hide-on-close and --autostart."""
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from bridge_client import read_bridge_line, stop_process

BINARY = sys.argv[1]
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


class Program:
    def __init__(self, *args):
        self.home = tempfile.mkdtemp(prefix="morvantix-start-")
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_RUNTIME_DIR=self.home)
        self.process = subprocess.Popen([BINARY, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        self.lines = []
        self.base, _, self.token = read_bridge_line(self.process, self.lines)

    def get(self, path, token=None):
        request = urllib.request.Request(self.base + path.lstrip("/"))
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def control(self, route, body=None):
        request = urllib.request.Request(self.base + "__control/" + route, method="POST" if body is not None else "GET",
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Authorization", "Bearer " + self.token)
        request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read())

    def window(self, label):
        return self.control("windows").get(label)

    def stop(self):
        stop_process(self.process)


def title_of(body):
    match = re.search(rb"<title>(.*?)</title>", body)
    return match.group(1).decode() if match else None


program = Program()
try:
    check("prints its ready line", program.base is not None, "\n".join(program.lines))
    if program.base:
        status, headers, body = program.get("/index.html")
        policy = headers.get("Content-Security-Policy", "")
        script_src = next((d.split()[1:] for d in policy.split("; ") if d.startswith("script-src ")), [])
        check("index.html is the main page", status == 200 and title_of(body) == "Morvantix", status)
        check("index.html carries the completed policy",
              script_src[:1] == ["'self'"] and len(script_src) == 9
              and all(re.fullmatch(r"'sha256-[A-Za-z0-9+/]{43}='", s) for s in script_src[1:]), policy)
        status, headers, body = program.get("/prompt")
        check("/prompt serves the prompt page", status == 200 and title_of(body) == "Morvantix Prompt", title_of(body))

        check("the control endpoint refuses a missing token", program.get("/__control/windows")[0] == 401)
        check("the control endpoint refuses a wrong token", program.get("/__control/windows", "0" * 32)[0] == 401)

        main = program.window("main")
        check("main is created from its definition and shown",
              main is not None and main["title"] == "Morvantix" and main["width"] == 1200 and main["height"] == 900
              and main["visible"], main)

        unknown = program.control("invoke", {"label": "main", "cmd": "no_such_command", "args": {}})
        check("an unknown command gets its text", unknown.get("err") == "Command no_such_command not found", unknown)
        refused = program.control("invoke", {"label": "main", "cmd": "plugin:deep-link|get_current", "args": {}})
        check("an ungranted plugin command gets the refusal",
              refused.get("err") == "Command plugin:deep-link|get_current not allowed by ACL", refused)
        version = program.control("invoke", {"label": "main", "cmd": "plugin:app|version", "args": {}})
        check("plugin:app|version answers 2.0.0", version.get("ok") == "2.0.0", version)

        # The window queries the pages' environment dump makes, in physical pixels.
        def ask(cmd):
            return program.control("invoke", {"label": "main", "cmd": "plugin:window|" + cmd, "args": {}}).get("ok")
        main = program.window("main")
        answers = {cmd: ask(cmd) for cmd in ("inner_size", "outer_size", "outer_position", "scale_factor", "is_visible",
                                             "is_focused", "available_monitors", "current_monitor")}
        screen = {"name": None, "size": {"width": 1920, "height": 1080}, "position": {"x": 0, "y": 0}, "scaleFactor": 1.0}
        check("the window queries answer the main window's record and the monitor it is on",
              answers["inner_size"] == {"width": 1200, "height": 900} == answers["outer_size"]
              and answers["outer_position"] == {"x": main["x"], "y": main["y"]} and answers["scale_factor"] == 1.0
              and answers["is_visible"] is True and answers["is_focused"] == main["focused"]
              and answers["available_monitors"] == [screen] and answers["current_monitor"] == screen, answers)

        closed = program.control("window-event", {"label": "main", "event": "close-requested"})
        main = program.window("main")
        check("closing main hides it and the process lives",
              closed.get("prevented") is True and main is not None and not main["visible"]
              and program.process.poll() is None, (closed, main))
finally:
    program.stop()

autostart = Program("--autostart")
try:
    main = autostart.window("main") if autostart.base else None
    check("with --autostart main exists but stays hidden", main is not None and not main["visible"], main)
finally:
    autostart.stop()

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
