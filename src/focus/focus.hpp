// Focus memory: the window that was in front when the last invocation began,
// and bringing it forward again before a paste.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <cstdint>
#include <expected>
#include <mutex>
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

// Managed state, registered by the setup routine without a handle.
class AppState {
public:
    PreviousWindowInfo previous_window() const;
    // Every invocation replaces the record; a new record is a new paste target.
    void set_previous_window(PreviousWindowInfo info);

    // The last restore found its window gone, or had none to go back to: a
    // paste now would land in whatever has the focus, so none is sent until
    // a restore succeeds again.
    bool paste_target_lost() const;
    void set_paste_target_lost(bool lost);

private:
    mutable std::mutex m_mutex;
    PreviousWindowInfo m_previous;
    bool m_paste_target_lost { false };
};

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
