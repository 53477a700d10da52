// The invocation's platform parts in a Wayland session, as the desktop backend
// serves them there: shortcuts through the portal's GlobalShortcuts, keys
// through its RemoteDesktop keyboard, the clipboard through data control,
// and the window to paste into as the one the compositor gives the focus
// back to when ours hides. In an X11 session the backend's X11 forms serve
// the same calls; the program's own code does not know which one runs.
#pragma once

#include "invocation_form.hpp"
#include "wayland/data_control_clipboard.hpp"
#include "wayland/focus_clipboard.hpp"
#include "wayland/global_shortcuts.hpp"
#include "wayland/remote_keyboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell::desktop {

class DesktopBackend;

// The desktop id the Wayland form answers for "the window in front" while
// none of ours has the focus: the one the compositor gives the focus back to
// when ours hides. Our own windows have ids from 1 up.
inline constexpr std::int64_t k_window_before_ours = 0;

class WaylandInvocation final : public InvocationForm {
public:
    struct Limits {
        // After our window hides, how long the paste waits for the
        // compositor to take the focus from it.
        std::chrono::milliseconds focus_back { 1000 };
        // Opening the remote keyboard, which may ask the user (GNOME).
        std::chrono::milliseconds keyboard_open { 120'000 };
    };

    // Main thread, once GTK runs on its Wayland backend. The clipboard is
    // served through data control where the compositor offers it, else
    // through our own window while it has the focus.
    WaylandInvocation(DesktopBackend& backend, Limits limits);
    explicit WaylandInvocation(DesktopBackend& backend)
        : WaylandInvocation(backend, Limits {})
    {
    }
    ~WaylandInvocation() override;
    WaylandInvocation(WaylandInvocation const&) = delete;
    WaylandInvocation& operator=(WaylandInvocation const&) = delete;

    // Main thread. The portal's shortcuts; none when the session bus is missing.
    platform::KeyGrabs* key_grabs() override;
    platform::ShortcutTriggers triggers_in_force() const override;

    std::string_view input_simulator_name() const override { return "RemoteDesktop portal"; }
    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator() override;
    // The portal's remote keyboard; asked for once a session: a refusal stands until the program ends.
    platform::KeysState keys_state() override;

    std::expected<std::optional<std::int64_t>, std::string> foreground_window() override;
    // One of ours by its id; k_window_before_ours: our window on top with
    // the focus hides, and the call returns once the compositor has taken the focus
    // from our windows (Gone after limits.focus_back).
    std::expected<void, ActivationFailure> activate_window(std::int64_t window) override;

    std::uint64_t clipboard_change_count() const override;
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_clipboard_text(std::string text) override;
    std::optional<std::string> own_clipboard_text() override;
    // Nothing on Wayland tells which program took the clipboard, only whether
    // we hold it: a selection not ours counts as the window before ours.
    std::expected<bool, std::string> clipboard_held_by(std::int64_t window) override;
    std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window,
        std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_selection_text(std::string text) override;
    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) override;

    // Main thread, before the window is first shown: gives it its id; a
    // window that stays on top and never takes the focus (the indicator)
    // becomes a layer-shell overlay where the compositor has layer-shell.
    void prepare_window(WindowRecord& record, bool always_on_top, bool takes_focus) override;

private:
    std::expected<std::shared_ptr<wayland::RemoteKeyboard>, std::string> keyboard();
    // Main thread: whether one of our shown windows has the keyboard focus, and which.
    std::optional<std::int64_t> focused_window() const;
    // Main thread: whether the compositor gives one of our windows the keyboard, hidden ones included.
    bool any_window_active() const;
    wayland::FocusClipboard::Focus focus_for_clipboard() const;

    DesktopBackend& m_backend;
    Limits m_limits;
    std::unique_ptr<wayland::DataControlClipboard> m_clipboard;
    std::unique_ptr<wayland::FocusClipboard> m_focus_clipboard; // where there is no data control
    std::unique_ptr<platform::KeyGrabs> m_grabs;
    bool m_grabs_failed { false };
    std::mutex m_keyboard_mutex;
    std::shared_ptr<wayland::RemoteKeyboard> m_keyboard;
    // A platform::KeysState once known; a refusal replaces any other.
    static constexpr int k_keys_unknown = -1;
    std::atomic<int> m_keys { k_keys_unknown };
    std::int64_t m_next_id { 1 };
    std::set<std::int64_t> m_on_top; // main thread: the ids of our windows that stay on top
    std::shared_ptr<WaylandInvocation*> m_self { std::make_shared<WaylandInvocation*>(this) };
};

// WAYLAND_DISPLAY set and XDG_SESSION_TYPE=wayland.
bool in_wayland_session();

} // namespace shell::desktop
