// The minimal indicator "minimal-indicator": a small pill shown instead of the
// prompt window while a minimal-mode prompt runs unseen.
#pragma once

#include <shell/app.hpp>
#include <shell/desktop_functions.hpp>
#include <shell/invoke.hpp>
#include <shell/window.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvantix {

inline constexpr std::string_view k_indicator_label = "minimal-indicator";

shell::WindowDefinition minimal_indicator_definition();

// Managed state: counts the shows, so the delayed hide of an earlier failed
// run leaves alone the indicator a newer run has shown since.
class IndicatorShows {
public:
    std::uint64_t current() const { return m_shows.load(); }
    void count_show() { m_shows.fetch_add(1); }

private:
    std::atomic<std::uint64_t> m_shows { 0 };
};

std::expected<shell::Window, std::string> create_minimal_indicator_window(shell::App const& app);

// Where the indicator is shown: centred below the pointer, where the user
// works, a little apart so that it does not open under it; above it where
// there is no room below; always inside the work area of the pointer's monitor.
shell::ScreenPoint indicator_position(shell::ScreenRect const& work_area, shell::ScreenRect const& window, shell::ScreenPoint pointer);

// Places it by the pointer (a failure to read where is only printed), shows
// it without asking for the focus, then "minimal-reset"; success without a window.
std::expected<void, std::string> show_minimal_indicator(shell::App const& app);
std::expected<void, std::string> hide_minimal_indicator(shell::App const& app);
// "minimal-error", then a hide 2 s later unless the indicator was shown again meanwhile.
void show_minimal_indicator_error(shell::App const& app);
// Shows it again with "minimal-notice" {text: the answer was copied, not
// pasted, in the current language}, then the same delayed hide (3 s).
std::expected<void, std::string> show_minimal_indicator_notice(shell::App const& app);
// Hides, then "cancel-minimal" when the prompt window exists.
void cancel_minimal_mode(shell::App const& app);

// The five commands, no arguments.
void show_minimal_indicator_command(shell::App& app, shell::Invoke& call);
void hide_minimal_indicator_command(shell::App& app, shell::Invoke& call);
void show_minimal_indicator_error_command(shell::App& app, shell::Invoke& call);
void show_minimal_indicator_notice_command(shell::App& app, shell::Invoke& call);
void cancel_minimal_mode_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
