// Synthesised keys (XTest) and the focus on the desktop (EWMH), on a private
// X connection kept open for the life of the backend. Callable from any thread.
#pragma once

#include "x11_connection.hpp"

#include <shell/platform/backend.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::desktop::x11 {

class Input {
public:
    static std::expected<std::shared_ptr<Input>, std::string> open();

    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> simulator();

    // _NET_ACTIVE_WINDOW, when a window manager runs and names a window.
    std::expected<std::optional<std::int64_t>, std::string> foreground_window();
    // Asks the window manager to activate the window (with the timestamp of
    // the user's last action, or CurrentTime), waits a bounded time for the
    // input focus, then raises and focuses it directly. Fails as Gone when
    // the window does not exist, as Refused when it does not take the focus.
    std::expected<void, ActivationFailure> activate_window(std::int64_t window, std::uint32_t timestamp);

    // The window that holds the input focus, as the top-level (WM_STATE)
    // window containing it; None when the focus is on no client window.
    ::Window focused_toplevel();

    // WM_CLASS: the instance and the class name, as the program set them.
    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window);

    std::shared_ptr<Connection> const& connection() const { return m_connection; }

private:
    Input(std::unique_ptr<Connection> connection, bool keyboards_known);

    std::shared_ptr<Connection> m_connection;
    bool m_keyboards_known;
};

} // namespace shell::desktop::x11
