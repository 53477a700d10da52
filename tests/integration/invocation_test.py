#!/usr/bin/env python3
"""The whole invocation on the headless backend: shortcuts and tray items released,
the selection captured from a scripted application, the payload, the prompt
window placed and shown, the focus restored and the paste sent, the minimal
indicator, the restart, and the shortcut commands. Every platform call is
read back from the backend's records."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from bridge_client import read_bridge_line, stop_process

BINARY = sys.argv[1]
results = []

APP = 4000001      # the application the user works in
OTHER = 4000002    # a second one, closed during a test
TERMINAL = 4000003 # a terminal
GLOBAL = "Alt+Shift+G"
CLIPBOARD = "Alt+Shift+C"


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def environment(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=os.path.join(home, "run"))


class Program:
    """One process; standard output and error are collected as they come."""

    def __init__(self, home):
        self.home = home
        self.process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment(home), text=True)
        self.out, self.err = [], []
        self.base, _, self.token = read_bridge_line(self.process, self.out)
        for stream, lines in ((self.process.stdout, self.out), (self.process.stderr, self.err)):
            threading.Thread(target=self._collect, args=(stream, lines), daemon=True).start()

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))

    def control(self, route, body=None):
        request = urllib.request.Request(self.base + "__control/" + route, method="POST" if body is not None else "GET",
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Authorization", "Bearer " + self.token)
        request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=20) as response:
            return json.loads(response.read())

    def invoke(self, cmd, args=None, label="prompt"):
        """The answer as {"ok": value} or {"err": text}."""
        answer = self.control("invoke", {"label": label, "cmd": cmd, "args": args or {}})
        answer.pop("id", None)
        return answer

    def desktop(self, route=None, body=None):
        return self.control("desktop" + ("/" + route if route else ""), body)

    def window(self, label):
        return self.control("windows").get(label)

    def press(self, accelerator):
        self.control("shortcut", {"accelerator": accelerator, "state": "pressed"})
        return self.control("shortcut", {"accelerator": accelerator, "state": "released"})

    def stop(self):
        stop_process(self.process)


# Waits for what the predicate tells up to a bound that only says the program is
# stuck: a busy machine takes seconds for what an idle one does at once.
STUCK = 60.0


def wait_for(predicate, limit=STUCK):
    deadline = time.time() + limit
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return predicate()


def key_events(program):
    return [(event["action"], event["key"]) for event in program.desktop()["keys"]]


COPY_KEYS = [("release", "Alt"), ("release", "Control"), ("release", "Shift"),
             ("press", "Control"), ("press", "c"), ("release", "c"), ("release", "Control")]
PASTE_KEYS = [(action, "v" if key == "c" else key) for action, key in COPY_KEYS]


def control_never_left_down(events):
    down = False
    for action, key in events:
        if key == "Control":
            down = action == "press"
    return not down


def invocation_done(program):
    """The last invocation has ended: it stores its payload before it shows its window, and that
    window would take the focus from the next invocation's application."""
    lines = debug_lines(program.home)
    last = lambda text: max((i for i, line in enumerate(lines) if line.endswith(text)), default=-1)
    return last("=== open_prompt_window completed ===") > last("=== open_prompt_window called ===")


def scripted_copy(program, window, reply, text="", delay_ms=0, old=None, foreground=True):
    """A fresh invocation: the window in front answers the copy as told; the clipboard holds `old`."""
    program.desktop("clear-log", {})
    program.desktop("app", {"window": window, "copy": {"reply": reply, "text": text, "delay_ms": delay_ms}})
    if foreground:
        program.desktop("foreground", {"window": window})
    program.desktop("clipboard", {"text": old})


def payload(program, limit=STUCK):
    """The stored payload once the invocation has stored one (it is taken out), and the invocation ended."""
    got = wait_for(lambda: program.invoke("take_pending_prompt").get("ok"), limit)
    if got:
        wait_for(lambda: invocation_done(program))
    return got


def completed_invocations(program):
    return sum(line.endswith("=== open_prompt_window completed ===") for line in debug_lines(program.home))


def debug_lines(home):
    with open(os.path.join(home, "data", "com.quendarro.morvantix", "debug.log"), encoding="utf-8") as file:
        return file.read().splitlines()


def logged(home, text):
    """Whether a debug-log line ends with the text (lines begin with time and category)."""
    return any(line.endswith(text) for line in debug_lines(home))


def final_payload_line(home):
    lines = [line for line in debug_lines(home) if "Final payload:" in line]
    return lines[-1] if lines else ""


home = tempfile.mkdtemp(prefix="morvantix-invocation-")
os.makedirs(os.path.join(home, "run"), mode=0o700)
data = os.path.join(home, "data", "com.quendarro.morvantix")

# A first start makes the database; the prompts and the stored shortcuts come before the second.
first = Program(home)
first.stop()
with sqlite3.connect(os.path.join(data, "morvantix.db")) as db:
    rows = [("fix", "Fix", "Alt+Shift+F", 1, 0, 0), ("dup", "Dup", GLOBAL, 1, 0, 1),
            ("quiet", "Quiet", "Alt+Shift+Q", 0, 0, 2), ("mini", "Mini", "Alt+Shift+M", 1, 1, 3)]
    db.executemany('INSERT INTO prompts (id, name, prompt, shortcut, use_selected_text, minimal_mode, "order", created_at, updated_at)'
                   " VALUES (?, ?, '', ?, ?, ?, ?, 0, 0)", rows)
with open(os.path.join(data, "global-shortcut.json"), "w", encoding="utf-8") as file:
    json.dump({"shortcut": GLOBAL, "clipboardShortcut": CLIPBOARD}, file)

program = Program(home)
try:
    check("starts", program.base is not None, program.out)
    taken = f"{GLOBAL} is already registered"
    check("start-up registers the shortcuts in order",
          {"Registered global shortcut: " + GLOBAL, "Registered global clipboard shortcut: " + CLIPBOARD,
           "Registered prompt shortcut: Alt+Shift+F for prompt: fix"} <= set(program.out), program.out)
    check("the prompt equal to the global shortcut is refused at start-up",
          wait_for(lambda: f"Failed to register prompt shortcut for 'dup': {taken}" in program.err), program.err)
    check("both windows are created hidden, in this order",
          program.out.index("Prompt window created successfully (hidden)")
          < program.out.index("Minimal indicator window created successfully (hidden)"), program.out)
    prompt = program.window("prompt")
    check("the prompt window's definition",
          prompt and prompt["url"] == "prompt.html" and prompt["title"] == "Prompt" and not prompt["visible"]
          and (prompt["width"], prompt["height"], prompt["min_width"], prompt["min_height"]) == (700, 62, 650, 62)
          and not prompt["resizable"] and not prompt["decorations"] and prompt["transparent"] and prompt["always_on_top"]
          and not prompt["skip_taskbar"], prompt)
    indicator = program.window("minimal-indicator")
    check("the indicator's definition",
          indicator and indicator["url"] == "minimal-indicator.html" and not indicator["visible"]
          and (indicator["width"], indicator["height"]) == (200, 72) and indicator["skip_taskbar"]
          and indicator["always_on_top"] and not indicator["decorations"], indicator)

    program.invoke("set_debug_mode", {"enabled": True}, label="main")
    # Two monitors; the pointer on the right one, whose work area has a 40-pixel panel on top.
    program.desktop("screen", {"monitors": [{"bounds": [0, 0, 1920, 1080], "work_area": [0, 0, 1920, 1080]},
                                            {"bounds": [1920, 0, 3200, 1024], "work_area": [1920, 40, 3200, 1024]}],
                               "cursor": [2500, 300]})

    # The global shortcut over a selection answered 30 ms after the keystroke.
    scripted_copy(program, APP, "text", "selected words", delay_ms=30, old="old clip")
    log_start = len(program.control("log"))
    check("a press alone starts nothing",
          program.control("shortcut", {"accelerator": GLOBAL, "state": "pressed"})["delivered"]
          and program.invoke("take_pending_prompt").get("ok") is None and program.desktop()["keys"] == [])
    program.control("shortcut", {"accelerator": GLOBAL, "state": "released"})
    got = payload(program)
    check("the global shortcut's payload", got == {"prompt_id": "", "source": "manual", "content": "selected words",
                                                    "content_source": "selection", "minimal_mode": False}, got)
    check("a second take answers null", program.invoke("take_pending_prompt") == {"ok": None})
    desktop = program.desktop()
    keys = desktop["keys"]
    check("the copy keystroke, in order, into the application", [(k["action"], k["key"]) for k in keys] == COPY_KEYS
          and all(k["window"] == APP for k in keys), keys)
    # The pause comes first: the releases, the chord and the presses again of held keys follow at once.
    lines = debug_lines(home)
    pause = max((i for i, line in enumerate(lines) if line.endswith("Sleeping 50ms for modifier key releases to process")), default=-1)
    releases = max((i for i, line in enumerate(lines) if line.endswith("Releasing modifier keys (Alt, Control, Shift)")), default=-1)
    check("the pause for the shortcut's own releases comes before the simulated ones", 0 <= pause < releases, (pause, releases))
    check("the old clipboard is put back", [w["text"] for w in desktop["clipboard"]["writes"]] == ["old clip"]
          and desktop["clipboard"]["text"] == "old clip", desktop["clipboard"])
    wait_for(lambda: program.window("prompt")["focused"])
    prompt = program.window("prompt")
    check("the prompt window is centred on the pointer's monitor work area, shown and focused",
          (prompt["x"], prompt["y"]) == (1920 + (1280 - 700) // 2, 40 + (984 - 62) // 2) and prompt["visible"]
          and prompt["focused"], prompt)
    calls = [(c["op"], c.get("decorations")) for c in program.control("log")[log_start:] if c["label"] == "prompt"]
    check("styled, placed, then shown and focused",
          calls == [("set_decorations", False), ("move", None), ("show", None), ("set_focus", None)], calls)
    check("the front window is the prompt window now", program.desktop()["foreground"] == prompt["id"])

    # Focus restore and paste-back into the remembered application.
    program.desktop("clear-log", {})
    program.invoke("plugin:clipboard-manager|write_text", {"text": "the result"})
    restored = program.invoke("restore_previous_focus")
    pasted = program.invoke("simulate_paste_command")
    desktop = program.desktop()
    check("restore brings the application forward", restored == {"ok": None} and desktop["foreground"] == APP
          and [a["window"] for a in desktop["activations"]] == [APP], (restored, desktop["activations"]))
    check("the paste lands in the application", pasted == {"ok": None}
          and desktop["apps"][str(APP)]["received"] == ["the result"], (pasted, desktop["apps"]))
    check("the paste keystroke, Control never left down",
          [(k["action"], k["key"]) for k in desktop["keys"]] == PASTE_KEYS, desktop["keys"])
    check("a second restore targets the same window", program.invoke("restore_previous_focus") == {"ok": None}
          and [a["window"] for a in program.desktop()["activations"]] == [APP, APP])

    # Presses that overlap run one after the other: a burst 40 ms apart over a selection the
    # application answers 100 ms after the keystroke. The first copies; the others find the
    # prompt window in front and take that capture, without a keystroke into our own page.
    scripted_copy(program, APP, "text", "the selection", delay_ms=100, old="user clip")
    done_before = completed_invocations(program)
    for _ in range(5):
        program.press(GLOBAL)
        time.sleep(0.04)
    check("a burst of presses: every invocation runs", wait_for(lambda: completed_invocations(program) - done_before == 5),
          completed_invocations(program) - done_before)
    got = program.invoke("take_pending_prompt").get("ok")
    desktop = program.desktop()
    check("... the last payload holds the selection",
          got and got["content"] == "the selection" and got["content_source"] == "selection", got)
    check("... the clipboard holds what it held before the first press",
          desktop["clipboard"]["text"] == "user clip", desktop["clipboard"])
    check("... one copy keystroke, into the application",
          [(k["action"], k["key"]) for k in desktop["keys"]] == COPY_KEYS and all(k["window"] == APP for k in desktop["keys"]),
          desktop["keys"])
    check("... and the application stays the window to paste into",
          program.invoke("restore_previous_focus") == {"ok": None}
          and [a["window"] for a in program.desktop()["activations"]] == [APP], program.desktop()["activations"])

    # A prompt's shortcut pressed while the prompt window is in front: the capture shown there
    # is used; the prompt window is never remembered as the paste target.
    scripted_copy(program, APP, "text", "not copied again", old="user clip", foreground=False)
    program.desktop("foreground", {"window": program.window("prompt")["id"]})
    program.press("Alt+Shift+F")
    got = payload(program)
    check("a press with the prompt window in front: the last capture, no keystroke",
          got and got["prompt_id"] == "fix" and got["content"] == "the selection" and program.desktop()["keys"] == []
          and program.desktop()["clipboard"]["writes"] == [], (got, program.desktop()["keys"]))
    check("... and the application is still the window to paste into",
          program.invoke("restore_previous_focus") == {"ok": None}
          and [a["window"] for a in program.desktop()["activations"]] == [APP], program.desktop()["activations"])

    # The user still holds Control and Shift of the shortcut. After the copy keystroke both
    # are pressed again, so that the next tap of its key is the shortcut again, not a letter.
    scripted_copy(program, APP, "text", "held words", old="user clip")
    program.desktop("input", {"held": ["Control", "Shift"]})
    program.press(GLOBAL)
    got = payload(program)
    program.desktop("input", {"held": []})
    check("held modifiers: pressed again right after the copy keystroke",
          got and got["content"] == "held words" and key_events(program) == COPY_KEYS + [("press", "Control"), ("press", "Shift")],
          key_events(program))

    # A copy that lands after the polls (a large selection): the invocation gives up, the late copy
    # still puts the old text back and becomes the capture a press over the prompt window takes.
    scripted_copy(program, APP, "text", "slow words", delay_ms=1500, old="user clip")
    program.press(GLOBAL)
    got = payload(program)
    check("a copy after the polls: the invocation goes on without it", got and got["content"] == "", got)
    check("... the late copy is seen and handed on",
          wait_for(lambda: logged(home, "Emitted late-selection event to window")), debug_lines(home)[-5:])
    desktop = program.desktop()
    check("... and the clipboard holds what it held before the press",
          desktop["clipboard"]["text"] == "user clip" and [w["text"] for w in desktop["clipboard"]["writes"]] == ["user clip"],
          desktop["clipboard"])
    scripted_copy(program, APP, "text", "not copied", old="user clip", foreground=False)
    program.desktop("foreground", {"window": program.window("prompt")["id"]})
    program.press(GLOBAL)
    got = payload(program)
    check("... a press over the prompt window then takes the late selection", got and got["content"] == "slow words", got)
    # Another program's copy while the watch runs is the user's own: it stays.
    scripted_copy(program, APP, "none", old="user clip")
    program.press(GLOBAL)
    payload(program)
    program.desktop("clipboard", {"text": "copied elsewhere"})
    check("a copy elsewhere after the polls is left alone",
          wait_for(lambda: logged(home, "no late copy") and any("Clipboard taken by another program" in line for line in debug_lines(home)))
          and program.desktop()["clipboard"]["text"] == "copied elsewhere" and program.desktop()["clipboard"]["writes"] == [],
          program.desktop()["clipboard"])

    # Terminals, known by their window class. xterm has no copy key: its primary selection
    # is read and nothing is typed into it; the answer goes back on the primary selection with
    # Shift+Insert. st copies and pastes with Control+Shift+C and Control+Shift+V.
    for name, classes, copy_keys, paste_keys in (
            ("xterm", ["xterm", "XTerm"], [],
             [("release", "Alt"), ("release", "Control"), ("release", "Shift"),
              ("press", "Shift"), ("press", "Insert"), ("release", "Insert"), ("release", "Shift")]),
            ("st", ["st-256color", "st-256color"],
             [("release", "Alt"), ("release", "Control"), ("release", "Shift"), ("press", "Control"), ("press", "Shift"),
              ("press", "c"), ("release", "c"), ("release", "Shift"), ("release", "Control")],
             [("release", "Alt"), ("release", "Control"), ("release", "Shift"), ("press", "Control"), ("press", "Shift"),
              ("press", "v"), ("release", "v"), ("release", "Shift"), ("release", "Control")])):
        program.desktop("clear-log", {})
        program.desktop("app", {"window": TERMINAL, "copy": {"reply": "text", "text": f"{name} words"}, "class": classes,
                                "primary": f"{name} words"})
        program.desktop("foreground", {"window": TERMINAL})
        program.desktop("clipboard", {"text": "user clip"})
        program.press(GLOBAL)
        got = payload(program)
        check(f"{name}: the selection, with its own keys", got and got["content"] == f"{name} words"
              and key_events(program) == copy_keys and program.desktop()["clipboard"]["text"] == "user clip",
              (got, key_events(program)))
        program.invoke("plugin:clipboard-manager|write_text", {"text": f"answer for {name}"})
        program.desktop("clear-log", {})
        restored = program.invoke("restore_previous_focus")
        pasted = program.invoke("simulate_paste_command")
        desktop = program.desktop()
        check(f"{name}: the answer pasted with its own keys", restored == {"ok": None} and pasted == {"ok": None}
              and key_events(program) == paste_keys and desktop["apps"][str(TERMINAL)]["received"] == [f"answer for {name}"],
              (pasted, key_events(program), desktop["apps"][str(TERMINAL)]))

    # Our main window in front: a record without a handle replaces the remembered window.
    scripted_copy(program, APP, "text", "an earlier selection", old="user clip")
    program.press(GLOBAL)
    payload(program)
    program.desktop("foreground", {"window": program.window("main")["id"]})
    program.press(GLOBAL)
    payload(program)
    program.desktop("clear-log", {})
    restored = program.invoke("restore_previous_focus")
    pasted = program.invoke("simulate_paste_command")
    check("the shortcut pressed in our main window: nothing to paste into, nothing pasted",
          logged(home, 'Our window "main" is in front: no window to paste into')
          and restored == {"err": "No previous window to restore"} and pasted == {"err": "No previous window to restore"}
          and key_events(program) == [] and program.desktop()["apps"][str(APP)]["received"] == [],
          (restored, pasted, key_events(program)))

    # An application that takes the clipboard on the copy and never answers a read: the
    # capture waits for it once, not on every poll, and puts the old text back.
    scripted_copy(program, APP, "hang", old="user clip")
    program.press(GLOBAL)
    got = payload(program)
    total = re.search(r"total_time=(\d+)ms", final_payload_line(home))
    check("an owner that never answers: no content, the capture over within 2 s",
          got and got["content"] == "" and total and int(total.group(1)) < 2000, (got, final_payload_line(home)))
    desktop = program.desktop()
    check("... and the old clipboard text is back, ours to serve",
          [w["text"] for w in desktop["clipboard"]["writes"]] == ["user clip"] and desktop["clipboard"]["text"] == "user clip"
          and program.invoke("plugin:clipboard-manager|read_text") == {"ok": "user clip"}, desktop["clipboard"])

    # Nothing selected: 20 polls, no content for the global shortcut.
    scripted_copy(program, APP, "none", old="on the clipboard")
    program.press(GLOBAL)
    got = payload(program)
    check("global shortcut without a selection: empty content", got and got["content"] == "" and got["content_source"] == "", got)
    check("... after 20 polls", "poll_attempts=20" in final_payload_line(home), final_payload_line(home))
    check("... and the timeout line", wait_for(lambda: "Timeout waiting for clipboard update, using old clipboard" in program.out))
    check("... and no write to the clipboard", program.desktop()["clipboard"]["writes"] == [])

    # The clipboard shortcut stands in the old text.
    scripted_copy(program, APP, "none", old="on the clipboard")
    program.press(CLIPBOARD)
    got = payload(program)
    check("clipboard shortcut without a selection: the old text",
          got == {"prompt_id": "", "source": "manual", "content": "on the clipboard", "content_source": "clipboard",
                  "minimal_mode": False}, got)

    # The counter moves but no text arrives: still a timeout.
    scripted_copy(program, APP, "no-text", old="on the clipboard")
    program.press(CLIPBOARD)
    got = payload(program)
    check("a copy without text times out and keeps the old text",
          got and got["content"] == "on the clipboard" and got["content_source"] == "clipboard"
          and "poll_attempts=20" in final_payload_line(home), (got, final_payload_line(home)))

    # A selection equal to the old text.
    scripted_copy(program, APP, "text", "same", old="same")
    program.press("Alt+Shift+F")
    got = payload(program)
    check("a selection equal to the clipboard: selection, nothing written back",
          got == {"prompt_id": "fix", "source": "clipboard", "content": "same", "content_source": "selection",
                  "minimal_mode": False} and program.desktop()["clipboard"]["writes"] == [], got)

    # No text on the clipboard before: the selection stays there.
    scripted_copy(program, APP, "text", "picked", old=None)
    program.press("Alt+Shift+F")
    got = payload(program)
    check("a clipboard without text keeps the selection",
          got and got["content"] == "picked" and program.desktop()["clipboard"]["text"] == "picked"
          and program.desktop()["clipboard"]["writes"] == [], got)

    # A prompt that does not capture sends no keys.
    scripted_copy(program, APP, "text", "ignored", old="as it was")
    program.press("Alt+Shift+Q")
    got = payload(program)
    check("a no-capture prompt: no keys, the clipboard's text",
          got == {"prompt_id": "quiet", "source": "clipboard", "content": "as it was", "content_source": "clipboard",
                  "minimal_mode": False} and program.desktop()["keys"] == [], got)
    check("... poll_attempts=0 and accessibility_ok=false",
          "accessibility_ok=false, poll_attempts=0" in final_payload_line(home), final_payload_line(home))

    # A tray prompt item runs with the flags of the tray's list.
    scripted_copy(program, APP, "text", "from the tray", old="x")
    program.invoke("update_tray_prompts", {"prompts": [{"id": "fix", "name": "Fix", "use_selected_text": True,
                                                        "minimal_mode": False}]}, label="main")
    program.control("tray-event", {"tray": "main", "kind": "menu-item", "id": "prompt_fix"})
    got = payload(program)
    check("a tray prompt item", got == {"prompt_id": "fix", "source": "clipboard", "content": "from the tray",
                                        "content_source": "selection", "minimal_mode": False}, got)

    # The copy keystroke fails at its letter: the error reaches the caller, nothing is stored.
    scripted_copy(program, APP, "text", "never", old="x")
    program.desktop("input", {"fail_at": 5, "error": "the system refused the keystroke"})
    failed = program.invoke("open_prompt_window", {"context": {"prompt_id": "fix"}})
    events = key_events(program)
    program.desktop("input", {"fail_at": None})
    check("a failed copy: its text, the slot unchanged",
          failed == {"err": "the system refused the keystroke"} and program.invoke("take_pending_prompt").get("ok") is None,
          failed)
    check("... and Control is let go", events and events[-1] == ("release", "Control") and control_never_left_down(events),
          events)
    program.desktop("input", {"missing": "c"})
    no_key = program.invoke("open_prompt_window", {"context": None})
    check("no key for \"c\": the simulator's text", no_key.get("err", "").startswith("no key types \"c\""), no_key)
    # Started by a shortcut, nobody takes the answer: the indicator shows its error face.
    program.press(GLOBAL)
    check("... from a shortcut: the indicator's error face, and the line on stderr",
          wait_for(lambda: program.window("minimal-indicator")["visible"])
          and wait_for(lambda: any(line.startswith("Failed to open the prompt window: no key types") for line in program.err)),
          program.err[-3:])
    check("... which goes again", wait_for(lambda: not program.window("minimal-indicator")["visible"]))
    program.desktop("input", {"missing": ""})

    # The remembered window still stands but refuses the focus: the restore succeeds after its
    # pause and the paste goes out. Once it has closed (F15), the restore fails and no paste follows.
    for name, route, body, restored_answer, paste_answer, paste_keys in (
            ("a window that refuses the focus", "window-refuses", {"refuses": True}, {"ok": None}, {"ok": None},
             PASTE_KEYS),
            ("a closed window", "window-gone", {}, {"err": "No previous window to restore"},
             {"err": "No previous window to restore"}, [])):
        scripted_copy(program, OTHER, "text", "the selection", old="x")
        program.press(GLOBAL)
        payload(program)
        program.desktop(route, dict(body, window=OTHER))
        program.desktop("clear-log", {})
        program.invoke("plugin:clipboard-manager|write_text", {"text": "kept"})
        started = time.monotonic()
        restored = program.invoke("restore_previous_focus")
        restore_seconds = time.monotonic() - started
        pasted = program.invoke("simulate_paste_command")
        desktop = program.desktop()
        check(f"{name}: the restore answers {restored_answer}", restored == restored_answer, restored)
        check(f"{name}: one activation, the focus not taken, after it the 30 ms pause",
              [(a["window"], a["ok"]) for a in desktop["activations"]] == [(OTHER, False)] and restore_seconds >= 0.03,
              (desktop["activations"], restore_seconds))
        check(f"{name}: the paste answers {paste_answer}", pasted == paste_answer
              and [(k["action"], k["key"]) for k in desktop["keys"]] == paste_keys
              and desktop["clipboard"]["text"] == "kept", (pasted, desktop["keys"]))

    # No window in front at the invocation: nothing to restore.
    scripted_copy(program, APP, "none", old="x", foreground=False)
    program.desktop("foreground", {"window": None})
    program.press(GLOBAL)
    payload(program)
    check("no front window: nothing to restore",
          program.invoke("restore_previous_focus") == {"err": "No previous window to restore"})

    # Minimal mode: the indicator, never the prompt window.
    program.invoke("plugin:window|hide", label="prompt")
    hidden_before = not program.window("prompt")["visible"]
    scripted_copy(program, APP, "text", "quietly", old="x")
    program.press("Alt+Shift+M")
    got = payload(program)
    check("minimal mode: the payload, the indicator shown, the prompt window left hidden",
          hidden_before and got and got["minimal_mode"] and program.window("minimal-indicator")["visible"]
          and not program.window("prompt")["visible"] and program.desktop()["foreground"] == APP, got)
    check("... an error face hides after 2 s",
          program.invoke("show_minimal_indicator_error") == {"ok": None}
          and program.window("minimal-indicator")["visible"]
          and wait_for(lambda: not program.window("minimal-indicator")["visible"]))
    # F12: a new minimal run within the 2 s keeps its indicator.
    program.invoke("show_minimal_indicator_error")
    time.sleep(0.5)
    scripted_copy(program, APP, "text", "again", old="x")
    program.press("Alt+Shift+M")
    payload(program)
    time.sleep(2.0)
    check("the delayed hide of an earlier failed run leaves a newer run's indicator",
          program.window("minimal-indicator")["visible"])
    check("cancel hides the indicator", program.invoke("cancel_minimal_mode", label="minimal-indicator") == {"ok": None}
          and not program.window("minimal-indicator")["visible"])

    # F17: a refused change keeps the old global shortcut working.
    refused = program.invoke("register_global_shortcut_command", {"shortcut": "Alt+Shift+F"}, label="main")
    check("a taken combination is refused with the service's text",
          refused == {"err": "Alt+Shift+F is already registered"}, refused)
    scripted_copy(program, APP, "text", "still works", old="x")
    check("... and the previous global shortcut is registered again", program.press(GLOBAL).get("delivered") is True)
    got = payload(program)
    check("... and runs", got and got["content"] == "still works", got)
    check("registering the same text again answers null",
          program.invoke("register_global_shortcut_command", {"shortcut": GLOBAL}, label="main") == {"ok": None})
    check("a prompt shortcut registers with the service's text and unregisters",
          program.invoke("register_prompt_shortcut_command", {"promptId": "new", "shortcut": "shift+alt+n",
                                                              "useSelectedText": True, "minimalMode": False},
                         label="main") == {"ok": None}
          and program.invoke("unregister_prompt_shortcut_command", {"promptId": "new"}, label="main") == {"ok": None}
          and logged(home, "Found shortcut to unregister: Alt+Shift+N"))

    # The prompt refused at start-up for the global shortcut's combination: letting go of it
    # fails, and the global shortcut stays registered and runs.
    dropped = program.invoke("unregister_prompt_shortcut_command", {"promptId": "dup"}, label="main")
    check("unregistering the refused prompt fails with the service's text",
          dropped == {"err": f"{GLOBAL} is not registered"}, dropped)
    check("... and the global shortcut is still registered",
          program.invoke("plugin:global-shortcut|is_registered", {"shortcut": GLOBAL}, label="main") == {"ok": True})
    scripted_copy(program, APP, "text", "global still", old="x")
    check("... and runs", program.press(GLOBAL).get("delivered") is True and (payload(program) or {}).get("content") == "global still")

    # A focus gain of the main window refreshes everything; the duplicate is refused again.
    program.control("window-event", {"label": "main", "event": "focus"})
    check("a focus gain of main refreshes the shortcuts",
          wait_for(lambda: "Refreshed all shortcuts on app focus" in program.out), program.out)
    check("... with the same duplicate refused",
          logged(home, f"Failed to register prompt shortcut for 'dup': {taken}"))

    # Restart: a fresh hidden window; a refused rebuild leaves none until an invocation builds it.
    old_id = program.window("prompt")["id"]
    restarted = program.invoke("restart_prompt_window", label="main")
    prompt = program.window("prompt")
    check("restart rebuilds the window hidden", restarted == {"ok": None} and prompt["id"] != old_id and not prompt["visible"],
          (restarted, prompt))
    program.control("window-failure", {"label": "prompt", "op": "create", "error": "the label prompt is still taken"})
    refused = program.invoke("restart_prompt_window", label="main")
    check("a refused rebuild fails with the shell's text and leaves no window",
          refused == {"err": "the label prompt is still taken"} and program.window("prompt") is None, refused)
    program.control("window-failure", {"label": "prompt", "op": "create", "error": None})
    scripted_copy(program, APP, "none", old="x")
    opened = program.invoke("open_prompt_window", {}, label="main")
    check("the next invocation builds and shows the window", opened == {"ok": None} and program.window("prompt")["visible"],
          opened)
    program.control("window-failure", {"label": "prompt", "op": "show", "error": "cannot show"})
    failed_show = program.invoke("open_prompt_window", {}, label="main")
    program.control("window-failure", {"label": "prompt", "op": "show", "error": None})
    check("a failed show reaches the caller", failed_show == {"err": "cannot show"}, failed_show)

    # No monitor for the pointer: the styling fails with its own line; the window is still shown.
    program.desktop("screen", {"monitors": []})
    scripted_copy(program, APP, "none", old="x")
    opened = program.invoke("open_prompt_window", {}, label="main")
    program.desktop("screen", {"monitors": [{"bounds": [0, 0, 1920, 1080], "work_area": [0, 0, 1920, 1080]}]})
    no_monitor = "Failed to configure prompt window for Linux: Failed to get monitor from cursor position"
    check("no monitor at the pointer: its own text, the window shown where it stands",
          opened == {"ok": None} and program.window("prompt")["visible"] and wait_for(lambda: no_monitor in program.err),
          (opened, program.err[-3:]))

    # A launch with --trigger hands its invocation to the running instance, as the shortcut's release would run it.
    def trigger(*arguments):
        ended = subprocess.run([BINARY, "--trigger", *arguments], env=environment(home), capture_output=True, text=True,
                               timeout=60)
        return ended.returncode

    program.invoke("take_pending_prompt")  # the last invocation's, never taken
    scripted_copy(program, APP, "text", "triggered words", old="old clip")
    code = trigger()
    got = payload(program)
    check("--trigger: the launch ends with 0, the global shortcut's invocation runs", code == 0 and got
          == {"prompt_id": "", "source": "manual", "content": "triggered words", "content_source": "selection",
              "minimal_mode": False}, (code, got))
    check("... with its own line", logged(home, "Global shortcut triggered by a launch"))
    scripted_copy(program, APP, "none", old="old clip")
    trigger("clipboard")
    got = payload(program)
    check("--trigger clipboard: the clipboard stands in for no selection",
          got and got["content"] == "old clip" and got["content_source"] == "clipboard", got)
    # A prompt with its shortcut, prompts without one (flags from the tray's list).
    for prompt_id, keystrokes, minimal in (("fix", True, False), ("quiet", False, False), ("mini", True, True)):
        scripted_copy(program, APP, "text", "words for " + prompt_id, old="old clip")
        trigger("prompt:" + prompt_id)
        got = payload(program)
        content = ("words for " if keystrokes else "old ") + (prompt_id if keystrokes else "clip")
        check(f"--trigger prompt:{prompt_id}: that prompt's invocation", got and got["prompt_id"] == prompt_id
              and got["content"] == content and got["minimal_mode"] == minimal
              and bool(program.desktop()["keys"]) == keystrokes, (got, program.desktop()["keys"]))
    scripted_copy(program, APP, "text", "never copied", old="old clip")
    trigger("prompt:missing")
    check("--trigger prompt:<unknown id>: said on standard error, no invocation",
          wait_for(lambda: "No prompt with the id 'missing' to trigger" in program.err)
          and program.invoke("take_pending_prompt") == {"ok": None} and program.desktop()["keys"] == [], program.err[-3:])
    trigger("prompt:")
    check("an unknown trigger is said on standard error",
          wait_for(lambda: any(line.startswith("Unknown trigger 'prompt:'") for line in program.err)), program.err[-3:])
    program.invoke("set_global_shortcuts_suspended", {"suspended": True}, label="main")
    trigger()
    check("no invocation while the shortcut recorder listens",
          wait_for(lambda: logged(home, "Trigger ignored while a shortcut is recorded"))
          and program.invoke("take_pending_prompt") == {"ok": None} and program.desktop()["keys"] == [])
    program.invoke("set_global_shortcuts_suspended", {"suspended": False}, label="main")

    # A desktop that sends no keys for us: no keystroke, what the user copied is the text, and
    # the prompt window is told so once a session; where it refused them, the same.
    check("the keys as the desktop sends them", program.invoke("get_keys_state", label="main") == {"ok": "direct"})
    program.invoke("take_invocation_notice")
    notices = []
    for state, foreground_app in (("unavailable", APP), ("refused", APP)):
        program.desktop("keys", {"state": state})
        scripted_copy(program, foreground_app, "text", "never copied", old="what I copied")
        program.press(GLOBAL)
        got = payload(program)
        check(f"keys {state}: the clipboard the user copied, no keystroke",
              got == {"prompt_id": "", "source": "manual", "content": "what I copied", "content_source": "clipboard",
                      "minimal_mode": False} and program.desktop()["keys"] == []
              and program.desktop()["clipboard"]["writes"] == [], (got, program.desktop()["keys"]))
        check(f"keys {state}: the settings are told", program.invoke("get_keys_state", label="main") == {"ok": state})
        notices.append(program.invoke("take_invocation_notice"))
    check("the notice comes once a session", notices == [{"ok": "keys-unavailable"}, {"ok": None}], notices)
    scripted_copy(program, APP, "text", "never copied", old="what I copied")
    program.invoke("plugin:clipboard-manager|write_text", {"text": "the answer"})
    program.invoke("restore_previous_focus")
    pasted = program.invoke("simulate_paste_command")
    check("no paste is sent: it fails with the desktop's text", "err" in pasted and program.desktop()["keys"] == [], pasted)
    program.desktop("keys", {"state": "direct"})
    scripted_copy(program, APP, "text", "selected again", old="what I copied")
    program.press(GLOBAL)
    got = payload(program)
    check("keys again: the capture runs, and no notice", got and got["content"] == "selected again"
          and program.invoke("take_invocation_notice") == {"ok": None}, got)
    # Asked when the copy keystroke goes out, the user refuses: that invocation takes the clipboard too.
    program.desktop("keys", {"state": "desktop-grant", "refuse_when_asked": True})
    scripted_copy(program, APP, "text", "never copied", old="copied before")
    program.press(GLOBAL)
    got = payload(program)
    check("refused when asked: the same invocation takes what was copied", got and got["content"] == "copied before"
          and got["content_source"] == "clipboard" and program.desktop()["keys"] == [], got)
    check("... and is refused for the session", program.invoke("get_keys_state", label="main") == {"ok": "refused"})
    program.desktop("keys", {"state": "direct"})

    # The triggers the desktop runs shortcuts on instead of those asked for reach the settings
    # by the accelerator as stored; those it runs as asked and those not held are left out.
    program.desktop("triggers", {"triggers": {"Alt+Shift+G": "Ctrl+Alt+G", "Alt+Shift+C": "", "Alt+Shift+X": "Ctrl+X"}})
    triggers = program.invoke("get_shortcut_triggers", label="main")
    check("the triggers in force", triggers == {"ok": {GLOBAL: "Ctrl+Alt+G", CLIPBOARD: ""}}, triggers)
    # The desktop's shortcut service holds none of ours: not the same as a trigger left empty.
    program.desktop("triggers", {"triggers": {"Alt+Shift+G": None, "Alt+Shift+C": None}})
    triggers = program.invoke("get_shortcut_triggers", label="main")
    check("none held by the desktop: null", triggers == {"ok": {GLOBAL: None, CLIPBOARD: None}}, triggers)
    program.desktop("triggers", {"triggers": {}})
    check("none changed: an empty object", program.invoke("get_shortcut_triggers", label="main") == {"ok": {}})
finally:
    program.stop()
    shutil.rmtree(home, ignore_errors=True)

print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
sys.exit(0 if all(results) else 1)
