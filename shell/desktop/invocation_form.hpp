// The invocation's platform parts as one interface with a form per session kind:
// the global shortcuts, the simulated copy and paste, the clipboard and its
// change counter, the window to give the focus back to, and how our windows
// are placed and shown. The backend picks the form when GTK starts (X11 or
// Wayland) and hands every call to it; nothing above the backend knows which
// one runs.
#pragma once

#include <shell/platform/backend.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::desktop {

struct WindowRecord;

class InvocationForm {
public:
    virtual ~InvocationForm() = default;

    // From the start of the main loop until it ends (main thread): the parts
    // that run a thread or a connection of their own.
    virtual void start() { }
    virtual void stop() { }

    // Main thread. None when the session has no form of them.
    virtual platform::KeyGrabs* key_grabs() = 0;
    // Main thread: the combinations grabbed that the desktop does not run as asked.
    virtual platform::ShortcutTriggers triggers_in_force() const { return {}; }

    // Keys. The name appears in diagnostics.
    virtual std::string_view input_simulator_name() const = 0;
    virtual std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator() = 0;
    virtual platform::KeysState keys_state() = 0;

    virtual std::expected<std::optional<std::int64_t>, std::string> foreground_window() = 0;
    virtual std::expected<void, ActivationFailure> activate_window(std::int64_t window) = 0;

    virtual std::uint64_t clipboard_change_count() const = 0;
    virtual std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) = 0;
    virtual std::expected<void, std::string> write_clipboard_text(std::string text) = 0;
    virtual std::optional<std::string> own_clipboard_text() { return std::nullopt; }
    virtual std::expected<bool, std::string> clipboard_held_by(std::int64_t window) = 0;
    virtual std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window,
        std::chrono::milliseconds wait)
        = 0;
    virtual std::expected<void, std::string> write_selection_text(std::string text) = 0;
    virtual void hand_off_clipboard() { }

    virtual std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) = 0;

    // Main thread, before the window is first shown: its id among the
    // desktop's windows, and the surface it is shown as.
    virtual void prepare_window(WindowRecord& record, bool always_on_top, bool takes_focus) = 0;
};

} // namespace shell::desktop
