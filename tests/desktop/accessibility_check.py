"""What a screen reader reads of the real program's pages: the accessibility
tree of WebKitGTK's web views over AT-SPI, run inside accessibility_check.sh's
display, window manager, session bus and accessibility bus. A first start in
English walks onboarding, every page of the main window, its dialogs and the
prompt window; a second start after the language was stored as German walks
them again. On each, every control that shows has a role and a name, the name
is in the program's language and holds no logo's text, and the document's
language is the program's. Switching the language in the settings changes the
document's language at once.

Usage: accessibility_check.py <morvantix executable> <locales folder>
"""

import json
import os
import re
import sqlite3
import subprocess
import sys
import time
import uuid

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

program, locales = sys.argv[1], sys.argv[2]
data = os.path.join(os.environ["XDG_DATA_HOME"], "com.quendarro.morvantix")
passed = 0
failed = 0

Role = Atspi.Role
State = Atspi.StateType

# The roles a person operates; each needs a name.
CONTROLS = {
    Role.PUSH_BUTTON: "button",
    Role.TOGGLE_BUTTON: "toggle button",
    Role.COMBO_BOX: "combo box",
    Role.CHECK_BOX: "check box",
    Role.RADIO_BUTTON: "radio button",
    Role.PAGE_TAB: "tab",
    Role.ENTRY: "text field",
    Role.PASSWORD_TEXT: "password field",
    Role.SPIN_BUTTON: "spin button",
    Role.SLIDER: "slider",
    Role.LINK: "link",
    Role.LIST_BOX: "list box",
    Role.MENU_ITEM: "menu item",
}


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok - {name}")
    else:
        failed += 1
        print(f"not ok - {name}")
        for line in str(detail).splitlines()[:40]:
            print(f"    {line}")
    sys.stdout.flush()
    return ok


def wait_for(probe, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception:  # noqa: BLE001 - the tree changes while it is read
            pass
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


# --- the locales ----------------------------------------------------------------


def leaves(node, prefix=""):
    if not isinstance(node, dict):
        return [(prefix, node)]
    found = []
    for name, child in node.items():
        found += leaves(child, f"{prefix}.{name}" if prefix else name)
    return found


def load(language):
    with open(os.path.join(locales, f"{language}.json"), encoding="utf-8") as handle:
        return dict(leaves(json.load(handle)))


english = load("en")
german = load("de")
german_texts = set(german.values())
# Our English texts that German says otherwise, as whole-name patterns.
english_only = [
    (key, re.compile("^" + re.sub(r"\\\{\\\{[^}]+\\\}\\\}", ".+", re.escape(text)) + "$"))
    for key, text in english.items()
    if not re.match(r"^promptLibrary\.prompts\.[^.]+\.prompt$", key) and german.get(key) != text and re.search(r"[A-Za-z]{3}", text)
]


def english_key(name):
    if name in german_texts:
        return None
    for key, pattern in english_only:
        if pattern.match(name):
            return key
    return None


# --- the tree --------------------------------------------------------------------


def states(node):
    return node.get_state_set()


def children(node):
    try:
        count = node.get_child_count()
    except Exception:  # noqa: BLE001
        return []
    found = []
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:  # noqa: BLE001
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    yield node
    if depth > 60:
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def application():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_name() in ("morvantix", "Morvantix"):
                return app
        except Exception:  # noqa: BLE001
            continue
    return None


def documents(frame_name):
    """The web documents of the program's window named so, shown ones first."""
    app = application()
    if app is None:
        return []
    found = []
    for window in children(app):
        try:
            if window.get_name() != frame_name:
                continue
        except Exception:  # noqa: BLE001
            continue
        for node in walk(window):
            try:
                if node.get_role() == Role.DOCUMENT_WEB:
                    found.append(node)
            except Exception:  # noqa: BLE001
                continue
    return found


def document(frame_name="Morvantix"):
    return wait_for(lambda: (documents(frame_name) or [None])[0], timeout=60)


def name_of(node):
    try:
        return (node.get_name() or "").strip()
    except Exception:  # noqa: BLE001
        return ""


def role_of(node):
    try:
        return node.get_role()
    except Exception:  # noqa: BLE001
        return Role.INVALID


def showing(node):
    """Drawn: on screen or scrolled out of view (WebKit sets SHOWING only for the first)."""
    try:
        return states(node).contains(State.VISIBLE)
    except Exception:  # noqa: BLE001
        return False


def controls(doc):
    """Every shown control: (role text, name, node)."""
    found = []
    for node in walk(doc):
        role = role_of(node)
        if role in CONTROLS and showing(node):
            found.append((CONTROLS[role], name_of(node), node))
    return found


def find(doc, role, name, timeout=15.0):
    def probe():
        for node in walk(doc):
            if role_of(node) == role and name_of(node) == name and showing(node):
                return node
        return None

    return wait_for(probe, timeout)


def find_text(doc, text, timeout=15.0):
    """Whether a node with that name or text shows."""

    def probe():
        for node in walk(doc):
            if name_of(node) == text:
                return node
            try:
                body = node.get_text_iface()
                if body is not None and text in Atspi.Text.get_text(body, 0, -1):
                    return node
            except Exception:  # noqa: BLE001
                continue
        return None

    return wait_for(probe, timeout)


def press(node):
    action = node.get_action_iface()
    if action is None or Atspi.Action.get_n_actions(action) == 0:
        raise RuntimeError(f"{name_of(node)} has no action")
    try:
        Atspi.Action.do_action(action, 0)
    except gi.repository.GLib.GError as error:
        # The page may act before it answers (a dialog that takes the focus):
        # what the press did is checked by the caller.
        print(f"# the press of {name_of(node)!r} got no answer: {error.message}")


def press_button(doc, name, role=Role.PUSH_BUTTON):
    node = find(doc, role, name)
    if node is None:
        raise RuntimeError(f'no button "{name}"')
    press(node)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False)


_accessibility_bus = None


def accessibility_bus():
    global _accessibility_bus
    if _accessibility_bus is None:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        _accessibility_bus = Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)
    return _accessibility_bus


def locale_of(node):
    """The node's language as the page gives it now: asked over the bus each
    time, for the AT-SPI library keeps the first answer for good."""
    try:
        reply = accessibility_bus().call_sync(
            node.app.bus_name, node.path, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Locale")), GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None,
        )
        return reply.unpack()[0] or ""
    except Exception:  # noqa: BLE001
        return ""


def spoken_languages(scope, language_names):
    """The languages a screen reader takes for the shown texts: each node's
    locale (its own lang or the document's), but the language buttons that name
    a language in itself."""
    found = {}
    for node in walk(scope):
        role = role_of(node)
        if role not in CONTROLS and role not in (Role.HEADING, Role.PARAGRAPH, Role.LABEL, Role.STATIC):
            continue
        if not showing(node) or name_of(node) in language_names:
            continue
        locale = locale_of(node)
        found.setdefault(locale, f"{node.get_role_name()} {name_of(node)[:40]!r}")
    return found


def read_view(view, language, frame_name="Morvantix", root=None):
    """Checks one page or dialog: names, their language, no logo text, the document's language."""
    doc = document(frame_name)
    if doc is None:
        check(f"{language}: {view}: the page's document is in the tree", False)
        return
    scope = root or doc
    found = controls(scope)
    unnamed = [f"{role} ({node.get_role_name()})" for role, name, node in found if not name]
    logos = [f'{role} "{name}"' for role, name, _ in found if re.search(r"\blogo\b", name, re.IGNORECASE)]
    foreign = []
    if language == "de":
        for role, name, _ in found:
            key_ = english_key(name)
            if key_:
                foreign.append(f'{role} "{name}" ({key_})')
    check(
        f"{language}: {view}: all {len(found)} controls have a name, none reads a logo's text",
        len(found) > 0 and not unnamed and not logos,
        "\n".join(unnamed + logos) or "no controls",
    )
    if language == "de":
        check(f"{language}: {view}: every control's name is German", not foreign, "\n".join(foreign))
    names = {english["settings.language.english"], english["settings.language.german"]}
    spoken = wait_for(lambda: (lambda found: found if set(found) == {language} else None)(spoken_languages(scope, names)), timeout=10)
    check(
        f"{language}: {view}: every text and control is in the document's language, {language}",
        spoken is not None,
        "\n".join(f"{locale or '(none)'}: {example}" for locale, example in spoken_languages(scope, names).items()),
    )
    print(f"# {view}: " + "; ".join(f"{role} {name!r}" for role, name, _ in found))


def dialog(doc):
    def probe():
        for node in walk(doc):
            if role_of(node) in (Role.DIALOG, Role.ALERT) and showing(node):
                return node
        return None

    return wait_for(probe, 15)


def close(doc, box, t):
    """Closes a dialog by its close button, as a screen reader user would."""
    press_button(box, t["common.close"])
    if not wait_for(lambda: dialog_gone(doc), 10):
        raise RuntimeError("the dialog stayed open")


def dialog_gone(doc):
    return all(not (role_of(node) in (Role.DIALOG, Role.ALERT) and showing(node)) for node in walk(doc))


# --- the runs ----------------------------------------------------------------------


def start():
    log = open(os.path.join(os.environ["HOME"], "program.log"), "ab")
    process = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT)
    return process


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def seed_runs():
    database = os.path.join(data, "morvantix.db")
    now = int(time.time() * 1000)
    with sqlite3.connect(database) as connection:
        for index, (name, text) in enumerate([("Fix my grammar", "teh text"), ("Sum up my notes", "a long text")]):
            connection.execute(
                "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, "
                "tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at) "
                "VALUES (?, NULL, ?, 'Do: {{input}}', ?, 'done', 'openai', 'gpt-5-nano', 160, 100, 60, 1200, NULL, ?)",
                (str(uuid.uuid4()), name, text, now - (index + 1) * 60_000),
            )


def texts(language):
    return english if language == "en" else german


def walk_everything(language):
    t = texts(language)
    doc = document()
    if not check(f"{language}: the main window's page is in the accessibility tree", doc is not None):
        return
    # Onboarding, step by step.
    if not find_text(doc, t["onboarding.welcome.title"], timeout=60):
        check(f"{language}: the welcome screen shows", False)
        return
    read_view("onboarding, welcome", language)
    press_button(doc, t["onboarding.welcome.getStarted"])
    find_text(doc, t["onboarding.features.slide1.title"])
    read_view("onboarding, features", language)
    press_button(doc, t["onboarding.features.continue"])
    find_text(doc, t["onboarding.support.title"])
    read_view("onboarding, support", language)
    press_button(doc, t["onboarding.support.continue"])

    sidebar = {page: t[f"sidebar.{page}"] for page in ("prompts", "history", "statistics", "settings")}
    find_text(doc, t["prompts.emptyState.title"])
    read_view("prompts without prompts", language)

    press_button(doc, t["prompts.emptyState.createAction"])
    form = dialog(doc)
    check(f"{language}: the prompt form opens as a dialog", form is not None)
    if form is not None:
        read_view("the prompt form", language, root=form)
        close(doc, form, t)

    press_button(doc, t["prompts.emptyState.browseLibrary"])
    library = dialog(doc)
    check(f"{language}: the prompt library opens as a dialog", library is not None)
    if library is not None:
        read_view("the prompt library", language, root=library)
        close(doc, library, t)

    press_button(doc, sidebar["history"])
    find_text(doc, t["history.totalRuns_other"].replace("{{count}}", "2"))
    read_view("the history", language)
    press_button(doc, "Fix my grammar")
    details = dialog(doc)
    check(f"{language}: a run's details open as a dialog", details is not None)
    if details is not None:
        read_view("a run's details", language, root=details)
        close(doc, details, t)

    press_button(doc, sidebar["statistics"])
    find_text(doc, t["statistics.dailyUsage"])
    read_view("the statistics", language)

    press_button(doc, sidebar["settings"])
    find_text(doc, t["settings.sections.dangerZone"])
    read_view("the settings", language)

    # The prompt window, opened by its global shortcut.
    key("ctrl+shift+k")
    shown = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Prompt$"], capture_output=True).returncode == 0, 20)
    if check(f"{language}: the prompt window opens on its shortcut", shown):
        # Its page in the accessibility tree with its controls, as a screen reader finds it.
        wait_for(lambda: (lambda doc: doc is not None and len(controls(doc)) > 0)(document("Prompt")), 20)
        read_view("the prompt window", language, frame_name="Prompt")
        key("Escape")


def main():
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "global-shortcut.json"), "w", encoding="utf-8") as handle:
        json.dump({"shortcut": "CommandOrControl+Shift+K"}, handle)
    # The first start, in English.
    process = start()
    try:
        wait_for(lambda: os.path.exists(os.path.join(data, "morvantix.db")), 30)
        wait_for(lambda: document() is not None, 60)
        seed_runs()
        walk_everything("en")
        doc = document()
        # The language switch in the settings: the document follows at once.
        press_button(doc, german["settings.language.german"], role=Role.TOGGLE_BUTTON)
        find_text(doc, german["settings.title"])
        names = {english["settings.language.english"], english["settings.language.german"]}
        spoken = wait_for(lambda: set(spoken_languages(doc, names)) == {"de"}, 10)
        check("the document's language follows the switch to German at once", spoken, str(spoken_languages(doc, names)))
    finally:
        stop(process)

    # The second start, in German, from the welcome screen again.
    settings_file = os.path.join(data, "settings.json")
    with open(settings_file, encoding="utf-8") as handle:
        settings = json.load(handle)
    settings["onboarding"] = {"completed": False, "currentStep": "welcome"}
    with open(settings_file, "w", encoding="utf-8") as handle:
        json.dump(settings, handle)
    process = start()
    try:
        walk_everything("de")
    finally:
        stop(process)

    print(f"# {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


sys.exit(main())
