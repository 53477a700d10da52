// Simulated copy and paste: the copy keystroke sent to whatever window has
// the keyboard focus, the paste keystroke to the window the answer goes back
// to, each with the keys its program takes (chords.hpp), after letting go of
// the modifiers the user may still hold from the shortcut and pressing again
// those the user's fingers are still on.
#pragma once

#include "chords.hpp"

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <expected>
#include <string>

namespace morvantix {

// Each creates its own input-simulator instance; its end releases any key of
// the chord still held, so a failure never leaves Control down. Errors are
// the simulator's own texts.
std::expected<void, std::string> simulate_copy(shell::App const& app, Chord const& chord);
// To the remembered window, with its program's paste chord.
std::expected<void, std::string> simulate_paste(shell::App const& app);

// Command `simulate_paste_command`, no arguments: fails with the simulator's
// text alone. After a restore that found no window to go back to it sends
// nothing and fails with "No previous window to restore".
void simulate_paste_command(shell::App& app, shell::Invoke& call);

// Command `get_keys_state`, no arguments: how the copy and paste keys reach
// other programs, for the settings page: "direct", "desktop-grant" (the
// desktop's remote control, which it may ask the user for once a session),
// "refused" (for this session) or "unavailable".
void get_keys_state(shell::App& app, shell::Invoke& call);

} // namespace morvantix
