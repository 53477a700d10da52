/*
 * Decides what happens to windows on focus, on close and when the program is launched again.
 * Windows on a fixed list are hidden instead of closed, so they can be shown again later. A second
 * launch is either a trigger, a silent autostart or a request to see the main window, tested in
 * that order.
 */
#include "window_lifecycle.hpp"

#include "trigger.hpp"

#include <debug_logger/console.hpp>
#include <shortcuts/shortcuts.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

namespace morvantix {

namespace {
constexpr std::array<std::string_view, 3> k_kept_windows { "main", "prompt", "minimal-indicator" };
}

// The kernel ends each argument with a zero byte. For `app\0--autostart\0` (16 bytes) the ends are
// 3 and 15, and `start` then reaches 16 and stops the loop, so no empty last argument is added. If
// the file cannot be read, the result is empty.
std::vector<std::string> process_arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        // Needed for a last argument without a zero byte: `npos + 1` would wrap to 0 and the loop
        // would begin again.
        if (end == std::string::npos)
            end = raw.size();
        arguments.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool has_autostart_arg(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (argument == "--autostart")
            return true;
    }
    return false;
}

bool has_autostart_arg()
{
    return has_autostart_arg(process_arguments());
}

void handle_window_event(shell::App& app, shell::Window const& window, shell::WindowEvent& event)
{
    // Coming back to the main window brings every shortcut in line with what is stored.
    if (event.kind() == shell::WindowEventKind::Focused && window.label() == "main")
        return refresh_shortcuts_on_focus(app);
    if (event.kind() != shell::WindowEventKind::CloseRequested)
        return;
    // A window not on the list returns before `prevent_close`, so its close goes ahead.
    if (std::ranges::find(k_kept_windows, window.label()) == k_kept_windows.end())
        return;
    (void)window.hide();
    event.prevent_close();
}

} // namespace morvantix

namespace morvantix {

// Results are ignored so that a failing step does not keep the later ones from being tried.
void bring_main_window_forward(shell::App& app)
{
    auto main = app.get_window("main");
    if (!main)
        return;
    (void)main->show();
    (void)main->set_focus();
    (void)main->unminimize();
}

void on_second_instance(shell::App& app, std::vector<std::string> const& arguments, std::string const&)
{
    // The outer result tells whether the arguments could be parsed, the inner one whether there
    // was a trigger. A malformed trigger is printed and does not raise the window, and a valid one
    // wins over `--autostart`.
    auto trigger = trigger_from_arguments(arguments);
    if (!trigger)
        return print_err(trigger.error());
    if (*trigger)
        return run_trigger(app, **trigger);
    if (has_autostart_arg(arguments))
        return;
    bring_main_window_forward(app);
}

// Unlike `bring_main_window_forward`, this stops at the first failing step and reports it. A
// missing main window still resolves.
void show_main_window(shell::App& app, shell::Invoke& call)
{
    auto main = app.get_window("main");
    if (!main)
        return call.responder.resolve(nullptr);
    for (auto step : { &shell::Window::show, &shell::Window::set_focus, &shell::Window::unminimize }) {
        if (auto done = ((*main).*step)(); !done)
            return call.responder.reject(done.error());
    }
    call.responder.resolve(nullptr);
}

} // namespace morvantix
