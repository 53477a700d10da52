#include "focus.hpp"

#include <prompt_window/invocation_state.hpp>

#include <shell/desktop_functions.hpp>

#include <chrono>
#include <thread>

namespace morvantix {

std::string describe(PreviousWindowInfo const& info)
{
    if (!info.hwnd)
        return "PreviousWindowInfo { hwnd: None }";
    return "PreviousWindowInfo { hwnd: Some(" + std::to_string(*info.hwnd) + ") }";
}

std::expected<void, std::string> focus_previous_window(shell::App const& app, PreviousWindowInfo const& info)
{
    if (!info.hwnd)
        return std::unexpected(std::string(k_no_previous_window));
    auto activated = shell::DesktopFunctions(app).activate_window(*info.hwnd);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A window that refused the focus still stands where the user left it;
    // only one that is gone has no place for the paste.
    if (!activated && activated.error().kind == shell::ActivationFailure::Kind::Gone)
        return std::unexpected(std::string(k_no_previous_window));
    return {};
}

std::expected<void, std::string> restore_previous_focus(shell::App const& app)
{
    auto state = app.state<AppState>();
    if (!state)
        return std::unexpected(std::string("Failed to access app state"));
    auto info = state->previous_window();
    auto focused = focus_previous_window(app, info);
    // A window that went away, or none to go back to (one of our own windows
    // was in front): a paste would land wherever the focus is now.
    state->set_paste_target_lost(!focused);
    return focused;
}

void restore_previous_focus_command(shell::App& app, shell::Invoke& call)
{
    auto restored = restore_previous_focus(app);
    if (!restored)
        return call.responder.reject(restored.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
