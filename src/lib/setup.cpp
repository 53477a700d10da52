#include "setup.hpp"

#include "window_lifecycle.hpp"

namespace morvantix {

std::expected<void, std::string> setup_app(shell::App& app)
{
    // Launched at log-in, the program waits hidden.
    if (has_autostart_arg())
        return {};
    if (auto main = app.get_window("main")) {
        (void)main->show();
        (void)main->set_focus();
    }
    return {};
}

} // namespace morvantix
