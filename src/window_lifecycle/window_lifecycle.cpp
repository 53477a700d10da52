/*
 * Hides the three kept windows on a close request and raises "main", either silently or as a
 * command that answers its caller. A missing "main" is no error: the command then resolves with
 * null.
 */
#include "window_lifecycle.hpp"

#include <shortcuts/shortcuts.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace morvantix {

namespace {
constexpr std::array<std::string_view, 3> k_kept_windows { "main", "prompt", "minimal-indicator" };
}

void handle_window_event(shell::App& app, shell::Window const& window, shell::WindowEvent& event)
{
    // Coming back to the main window brings every shortcut in line with what is stored.
    if (event.kind() == shell::WindowEventKind::Focused && window.label() == "main")
        return refresh_shortcuts_on_focus(app);
    if (event.kind() != shell::WindowEventKind::CloseRequested)
        return;
    // A window outside the list returns before prevent_close, so its close request passes through
    // unchanged.
    if (std::ranges::find(k_kept_windows, window.label()) == k_kept_windows.end())
        return;
    (void)window.hide();
    event.prevent_close();
}

void bring_main_window_forward(shell::App& app)
{
    auto main = app.get_window("main");
    if (!main)
        return;
    (void)main->show();
    (void)main->set_focus();
    (void)main->unminimize();
}

void show_main_window(shell::App& app, shell::Invoke& call)
{
    auto main = app.get_window("main");
    if (!main)
        return call.responder.resolve(nullptr);
    // The loop leaves at the first failing step, so the call gets either one rejection or the
    // final resolve.
    for (auto step : { &shell::Window::show, &shell::Window::set_focus, &shell::Window::unminimize }) {
        if (auto done = ((*main).*step)(); !done)
            return call.responder.reject(done.error());
    }
    call.responder.resolve(nullptr);
}

} // namespace morvantix
