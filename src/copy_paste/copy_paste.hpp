// Simulated copy and paste: Control+C and Control+V sent to whatever window
// has the keyboard focus, after letting go of the modifiers the user may still
// hold from the shortcut.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <expected>
#include <string>

namespace morvantix {

// Each creates its own input-simulator instance; its end releases any key
// still held, so a failure never leaves Control down. Errors are the
// simulator's own texts.
std::expected<void, std::string> simulate_copy(shell::App const& app);
std::expected<void, std::string> simulate_paste(shell::App const& app);

// Command `simulate_paste_command`, no arguments: fails with the simulator's
// text alone. After a restore that found its window gone it sends nothing
// and fails with "No previous window to restore".
void simulate_paste_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
