// Focus memory: the window that was in front when the last invocation began,
// and bringing it forward again before a paste.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace morvantix {

// The desktop's id of a window (the X window id); none when nothing was in front.
struct PreviousWindowInfo {
    std::optional<std::int64_t> hwnd;

    bool operator==(PreviousWindowInfo const&) const = default;
};

// "PreviousWindowInfo { hwnd: Some(N) }" or "PreviousWindowInfo { hwnd: None }".
std::string describe(PreviousWindowInfo const& info);

class AppState; // prompt_window/invocation_state.hpp: the invocation's state, the window to paste into among it

inline constexpr char const* k_no_previous_window = "No previous window to restore";

// Brings the window forward and pauses 30 ms for the window manager to hand
// it the focus, whether or not the window took it. Fails with "No previous
// window to restore" without a handle and when the window no longer exists.
std::expected<void, std::string> focus_previous_window(shell::App const& app, PreviousWindowInfo const& info);

// The record from AppState ("Failed to access app state" without it) to focus_previous_window.
std::expected<void, std::string> restore_previous_focus(shell::App const& app);

// Command `restore_previous_focus`, no arguments.
void restore_previous_focus_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
