// System-wide keyboard shortcuts ("global-shortcut"): the accelerator parser,
// registration with a callback told of each press and release, and the page
// commands. On the headless backend registrations are kept in memory and the
// presses come from tests; on the desktop each combination is grabbed from the
// X server, and a backend without key grabs refuses every registration.
#pragma once

#include <shell/service.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {

namespace detail {
class Core;
}

namespace platform {
class Host;
class KeyGrabs;
}

enum class ShortcutState {
    Pressed,
    Released,
};

std::string_view to_string(ShortcutState state); // "Pressed" or "Released"

// A parsed combination: a set of modifiers and one key by its position.
struct Shortcut {
    enum Modifier : std::uint8_t {
        Control = 1, // "CommandOrControl"
        Alt = 2,
        Shift = 4,
        Super = 8,
    };

    std::uint8_t modifiers { 0 };
    std::string key; // canonical key name: "K", "7", "Num7", "Up", "F5", "Space", …

    // The canonical accelerator text, modifiers in a fixed order
    // (CommandOrControl, Alt, Shift, Super); it parses back to the same value.
    std::string text() const;

    auto operator<=>(Shortcut const&) const = default;
};

// Modifier names (any letter case): "CommandOrControl", "CmdOrCtrl",
// "CommandOrCtrl", "CmdOrControl", "Control", "Ctrl", "Alt", "Option",
// "Shift", "Super", "Meta", "Command", "Cmd". Key names: A–Z, 0–9, F1–F24,
// Num0–Num9 and the Num operator keys, Up/Down/Left/Right, and the standard
// key-code names of the editing, navigation and punctuation keys; the
// key-code forms (KeyA, Digit1, Numpad1, ArrowUp) are accepted as well.
// Blanks around each part are ignored. The error reads
// `Invalid accelerator "<text>": <reason>`.
std::expected<Shortcut, std::string> parse_accelerator(std::string_view text);

using ShortcutHandler = std::function<void(ShortcutState)>;

// Managed state: what the program has registered. Each call is carried out on
// the main thread while the caller waits; callable from any thread.
class GlobalShortcuts {
public:
    enum class Form {
        Memory,      // headless: kept here, pressed by simulate()
        System,      // the backend's key grabs: pressed on the keyboard
        Unavailable, // no key grabs: every registration refused
    };

    GlobalShortcuts(std::weak_ptr<detail::Core> core, Form form);
    ~GlobalShortcuts();
    GlobalShortcuts(GlobalShortcuts const&) = delete;
    GlobalShortcuts& operator=(GlobalShortcuts const&) = delete;

    Form form() const { return m_form; }

    // Fails with "<text> is already registered" when this program holds the
    // combination. The handler is told of a press on the main thread and of
    // the release from a short-lived thread, once per hold. The owner names
    // the caller's use of it ("global shortcut", "prompt <id>", a page).
    std::expected<void, std::string> register_shortcut(Shortcut const& shortcut, ShortcutHandler handler,
        std::string owner = {});
    // Only the owner's own registration is let go: fails with "<text> is not
    // registered" when the combination is not registered by this owner, so a
    // caller whose registration was refused cannot drop another's.
    std::expected<void, std::string> unregister_shortcut(Shortcut const& shortcut, std::string const& owner = {});
    bool is_registered(Shortcut const& shortcut) const;

    // While suspended no handler is told of anything: on the desktop every
    // grab is let go, so the keys reach the window with the focus (a shortcut
    // recorder) instead. Registrations stay, and those made meanwhile are
    // checked against other programs and grabbed when the suspension ends.
    // A combination another program took in the meantime stays registered
    // here without a grab (said on standard error).
    std::expected<void, std::string> set_suspended(bool suspended);
    bool suspended() const;

    // Memory form: the key of a registered combination goes down or up.
    // Answers whether the handler was told: a press while it is held (key
    // repeat) and a release while it is up are not reported. Fails when the
    // combination is not registered, or in the other form.
    std::expected<bool, std::string> simulate(Shortcut const& shortcut, ShortcutState state);

private:
    struct Entry {
        std::shared_ptr<ShortcutHandler> handler;
        std::string owner;
        bool held { false };
    };

    // Runs fn on the main thread and waits; fails once the program is gone.
    std::expected<void, std::string> on_main(std::function<void()> const& fn) const;
    // Main thread: tells the handler of a change of the combination's key,
    // once per hold; answers whether it was told.
    std::expected<bool, std::string> deliver(Shortcut const& shortcut, ShortcutState state);
    platform::KeyGrabs* grabs() const;
    // Main thread: the X grab of a registered combination, told to deliver().
    std::expected<void, std::string> grab(platform::KeyGrabs& grabs, Shortcut const& shortcut);

    std::weak_ptr<detail::Core> m_core;
    Form m_form;
    mutable std::mutex m_mutex;
    std::map<Shortcut, Entry> m_entries;
    bool m_suspended { false };
    // Grab listeners hold it weakly: a key press after this object is gone reaches nothing.
    std::shared_ptr<GlobalShortcuts*> m_self { std::make_shared<GlobalShortcuts*>(this) };
};

// For a backend's test hook: simulate() on the shortcuts of the program
// behind `host`. Fails when that program runs no global-shortcut service.
std::expected<bool, std::string> simulate_global_shortcut(platform::Host& host, std::string_view accelerator,
    ShortcutState state);

class GlobalShortcutService final : public Service {
public:
    std::string_view name() const override { return "global-shortcut"; }

    std::expected<void, std::string> start(App& app) override;

    // Memory and System forms. `is_registered` {shortcut} → bool; `register`
    // {shortcuts: [text], handler: channel} → null, all or none, the channel
    // receiving {"shortcut": text as given, "state": "Pressed" | "Released"};
    // `unregister` {shortcuts: [text]} → null.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    std::shared_ptr<GlobalShortcuts> m_shortcuts;
};

} // namespace shell
