// What a platform backend gives the shell core: the main-thread loop, windows
// with web views showing embedded pages, and the page transport. Everything
// here except post() and backend-internal threads runs on the main thread.
#pragma once

#include <shell/context.hpp>
#include <shell/invoke.hpp>
#include <shell/pages.hpp>
#include <shell/window.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One entry of a tray menu: a plain item (enabled or not), a separator, or a
// submenu with entries of its own. Texts are shown as they are (no mnemonics).
struct MenuEntry {
    enum class Kind {
        Item,
        Separator,
        Submenu,
    };
    Kind kind { Kind::Item };
    std::string id;
    std::string text;
    bool enabled { true };
    std::vector<MenuEntry> entries;
};

struct TrayIcon {
    std::string id;               // "main"
    std::string png;              // the icon file's bytes
    bool template_image { false }; // macOS only; kept as data
    bool menu_on_left_click { true };
    std::string tooltip;
};

struct TrayEvent {
    enum class Kind {
        MenuItem,       // `id` is the item's id
        LeftClickUp,    // the icon was clicked (where the tray host reports it)
    };
    Kind kind { Kind::MenuItem };
    std::string tray_id;
    std::string id;
};

// Screen coordinates in logical pixels (GDK's), origin at the top left of the screen.
struct ScreenPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};

// A rectangle in screen coordinates; right and bottom are exclusive.
struct ScreenRect {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t right { 0 };
    std::int32_t bottom { 0 };
};

// Why a window on the desktop was not brought forward: it no longer exists,
// or it exists and did not take the focus. Callers treat the two apart (a
// paste into a window that is gone must not land elsewhere).
struct ActivationFailure {
    enum class Kind {
        Gone,
        Refused,
    };
    Kind kind { Kind::Refused };
    std::string text;
};

// A monitor as the pages' window queries report it: physical pixels.
struct MonitorInfo {
    std::optional<std::string> name;
    ScreenRect bounds;
    double scale_factor { 1 };
};

// One of our windows as the pages' window queries report it: physical pixels.
struct WindowInfo {
    std::int32_t inner_width { 0 };
    std::int32_t inner_height { 0 };
    ScreenRect outer;
    double scale_factor { 1 };
    bool focused { false };
};

} // namespace shell

namespace shell::platform {

// Synthesised keyboard input, sent to whatever window has the keyboard focus.
// Ending the object releases every key it still holds down.
class InputSimulator {
public:
    enum class Modifier {
        Alt,
        Control,
        Shift,
    };
    // Keys that type no character.
    enum class Key {
        Insert,
    };

    virtual ~InputSimulator() = default;

    // A modifier by kind: a release lets go of its left and right keys.
    virtual std::expected<void, std::string> press(Modifier modifier) = 0;
    virtual std::expected<void, std::string> release(Modifier modifier) = 0;
    // Presses and releases the key that types `character` on the current
    // keyboard layout; fails when no key does.
    virtual std::expected<void, std::string> click_character(char32_t character) = 0;
    virtual std::expected<void, std::string> click_key(Key key) = 0;
    // Presses again each Alt, Control and Shift key that the releases let go
    // while the user's keyboard still holds it, so that what counts as held
    // is what lies under the user's fingers. These stay down when the
    // instance ends: the user lets go of them.
    virtual std::expected<void, std::string> press_held_modifiers() = 0;
};

// How the desktop lets the program send its copy and paste keys into other
// programs' windows.
enum class KeysState {
    Direct,       // sent without asking
    DesktopGrant, // through the desktop's remote control, which it may ask the user for once a session
    Refused,      // the desktop or the user refused it for this session: not asked again
    Unavailable,  // the desktop has no way to send them
};

// System-wide key combinations held for this program (main thread only).
// A combination is a set of Shortcut::Modifier bits and a canonical key name
// ("K", "7", "Num7", "F5", "Space", …), the key by its place on the keyboard.
class KeyGrabs {
public:
    // Told on the main thread of each press and release, once per hold, with
    // the X server time of the key event.
    using Listener = std::function<void(bool pressed, std::uint32_t time)>;

    virtual ~KeyGrabs() = default;

    // Fails when another program holds the combination (nothing stays grabbed then).
    virtual std::expected<void, std::string> grab(std::uint8_t modifiers, std::string_view key, Listener listener) = 0;
    virtual void ungrab(std::uint8_t modifiers, std::string_view key) = 0;
};

// For each combination held (its Shortcut::text()) that the desktop does not
// run as asked: the trigger in force as the desktop writes it, "" when it gave
// it none, and no value when the desktop's shortcut service holds none of ours
// (it is missing, or refused or failed to take them).
using ShortcutTriggers = std::map<std::string, std::optional<std::string>>;

// The desktop's credential store: passwords by (service, account), kept by a
// system service, never in a file of ours. Blocking; call off the main thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // None when nothing is stored under the key.
    virtual std::expected<std::optional<std::string>, std::string> get(std::string const& service,
        std::string const& account) = 0;
    virtual std::expected<void, std::string> set(std::string const& service, std::string const& account,
        std::string const& password) = 0;
    // Succeeds when nothing was stored.
    virtual std::expected<void, std::string> remove(std::string const& service, std::string const& account) = 0;
};

// The shell core, as the backend sees it.
class Host {
public:
    virtual ~Host() = default;

    // A command call from a page (main thread). The backend fills label,
    // web-view label and origin; the core answers through the responder.
    virtual void handle_invoke(Invoke call) = 0;

    // A window event (main thread). For CloseRequested the backend keeps the
    // window when the event comes back prevented, and destroys it otherwise.
    virtual void handle_window_event(std::string_view label, WindowEvent& event) = 0;

    // A web view's page went away (reload, navigation, destroy): its event
    // listeners are dropped.
    virtual void handle_page_reset(std::string_view webview_label) = 0;

    // Page protocol, callable from any thread.
    virtual PageResponse serve(std::string_view request_path) const = 0;

    virtual Context const& context() const = 0;

    // A tray menu item was picked or the icon clicked (main thread).
    virtual void handle_tray_event(TrayEvent const& event) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::string_view name() const = 0;

    // Blocks on the main thread; calls on_ready once the loop runs.
    virtual int run(Host& host, std::function<void()> on_ready) = 0;
    // Thread-safe, FIFO.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;

    // The services' page scripts, in registration order, given once before any
    // window exists; every page of every window runs them before its own scripts.
    virtual void set_page_scripts(std::vector<std::string> scripts) = 0;

    // Windows, by label (main thread). The label of a window's web view is the
    // window's label.
    virtual std::expected<void, std::string> create_window(WindowDefinition const& definition) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> destroy(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_size(std::string_view label, double width, double height) = 0;
    virtual std::expected<void, std::string> set_decorations(std::string_view label, bool decorated) = 0;
    virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
    virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_visible(std::string_view label) const = 0;
    virtual std::expected<std::uint64_t, std::string> native_handle(std::string_view label) const = 0;

    // A push to one page (channel message or event), a serialized JSON object.
    virtual void push(std::string_view webview_label, std::string message) = 0;

    // The tray icon and its menu (main thread). A backend without a tray
    // answers the error; the program decides what that means.
    virtual std::expected<void, std::string> create_tray(TrayIcon const&, std::vector<MenuEntry> const&)
    {
        return std::unexpected(std::string("this backend has no tray"));
    }
    virtual std::expected<void, std::string> set_tray_menu(std::string_view, std::vector<MenuEntry> const&)
    {
        return std::unexpected(std::string("this backend has no tray"));
    }
    virtual bool has_tray(std::string_view) const { return false; }

    // Opens a URI in the user's default program, as one argument, never through a shell (main thread).
    virtual std::expected<void, std::string> open_uri(std::string_view)
    {
        return std::unexpected(std::string("this backend cannot open addresses"));
    }

    // Desktop functions the program calls itself. Callable from any thread:
    // the backend carries to the main thread whatever must run there, and
    // never blocks the main thread while it owns the clipboard.

    // Keyboard input; the name appears in diagnostics.
    virtual std::string_view input_simulator_name() const { return "none"; }
    virtual std::expected<std::unique_ptr<InputSimulator>, std::string> create_input_simulator()
    {
        return std::unexpected(std::string("this backend cannot simulate input"));
    }

    // Whether keys can be sent, and how; blocks while it asks the desktop the first time.
    virtual KeysState keys_state() { return KeysState::Unavailable; }

    // System-wide shortcuts; none where the backend has no form of them.
    virtual KeyGrabs* key_grabs() { return nullptr; }
    // The combinations held that the desktop runs on another trigger (the
    // user chose one in its settings), on none, or not at all.
    virtual ShortcutTriggers shortcut_triggers() { return {}; }

    // The credential store; none where the backend keeps no such store.
    virtual CredentialStore* credential_store() { return nullptr; }

    // The window that has the focus on the desktop (the X window id), or none.
    virtual std::expected<std::optional<std::int64_t>, std::string> foreground_window()
    {
        return std::unexpected(std::string("this backend has no foreground window"));
    }
    // Brings a window forward and gives it the focus; fails as Gone when the
    // window no longer exists, as Refused when it did not take the focus.
    virtual std::expected<void, ActivationFailure> activate_window(std::int64_t)
    {
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, "this backend cannot activate windows" });
    }

    // The clipboard (CLIPBOARD selection). The change count moves on every
    // change of its owner, our own writes included; reading it is cheap.
    virtual std::uint64_t clipboard_change_count() const { return 0; }
    // The clipboard's text, or none when it holds no text. Fails when the
    // owner does not answer within `wait` (the whole read, every step of it).
    virtual std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds)
    {
        return std::unexpected(std::string("this backend has no clipboard"));
    }
    // We own the clipboard with this text until someone else takes it; the
    // text outlives the process through the clipboard manager.
    virtual std::expected<void, std::string> write_clipboard_text(std::string)
    {
        return std::unexpected(std::string("this backend has no clipboard"));
    }
    // The text we hold on the clipboard; none while another program holds it.
    virtual std::optional<std::string> own_clipboard_text() { return std::nullopt; }
    // Whether the program of the given top-level window holds the clipboard now.
    virtual std::expected<bool, std::string> clipboard_held_by(std::int64_t)
    {
        return std::unexpected(std::string("this backend has no clipboard"));
    }
    // The primary selection (what was selected last, where the desktop keeps
    // one): its text while a window of the given top-level window's program
    // holds it, none otherwise. Fails as the clipboard read does.
    virtual std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t, std::chrono::milliseconds)
    {
        return std::unexpected(std::string("this backend has no primary selection"));
    }
    // We own the primary selection with this text.
    virtual std::expected<void, std::string> write_selection_text(std::string)
    {
        return std::unexpected(std::string("this backend has no primary selection"));
    }

    // The names a window's program gives it (on X11 the instance and class of
    // WM_CLASS), empty when it gives none.
    virtual std::expected<std::vector<std::string>, std::string> window_class(std::int64_t)
    {
        return std::unexpected(std::string("this backend has no window classes"));
    }
    // Before the process ends or replaces itself: the text we own on the
    // clipboard goes to the clipboard manager, waiting a bounded time for it;
    // at once when none runs or the clipboard is not ours.
    virtual void hand_off_clipboard() { }

    // The pointer, the work area of the monitor nearest to a point (the
    // monitor minus panels and docks; none when no monitor is found for the
    // point), and a window's outer rectangle (frame included) and position,
    // by label.
    virtual std::expected<ScreenPoint, std::string> cursor_position()
    {
        return std::unexpected(std::string("this backend has no pointer"));
    }
    virtual std::expected<std::optional<ScreenRect>, std::string> monitor_work_area(ScreenPoint)
    {
        return std::unexpected(std::string("this backend has no monitors"));
    }
    virtual std::expected<ScreenRect, std::string> window_outer_rect(std::string_view)
    {
        return std::unexpected(std::string("this backend cannot place windows"));
    }
    virtual std::expected<void, std::string> move_window(std::string_view, std::int32_t, std::int32_t)
    {
        return std::unexpected(std::string("this backend cannot place windows"));
    }

    // The monitors in the order the display lists them, the one that holds
    // most of a window (none when it is on no monitor), and a window's geometry.
    virtual std::expected<std::vector<MonitorInfo>, std::string> monitors()
    {
        return std::unexpected(std::string("this backend has no monitors"));
    }
    virtual std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view)
    {
        return std::unexpected(std::string("this backend has no monitors"));
    }
    virtual std::expected<WindowInfo, std::string> window_info(std::string_view)
    {
        return std::unexpected(std::string("this backend has no window geometry"));
    }
};

// The backend linked into this executable (desktop or headless).
std::unique_ptr<Backend> create_default_backend();

} // namespace shell::platform
