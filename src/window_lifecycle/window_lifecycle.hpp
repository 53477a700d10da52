// The lifecycle of the program's three windows: they hide instead of closing,
// and "main" comes forward on request.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>
#include <shell/window.hpp>

namespace morvantix {

// The three windows hide instead of closing.
void handle_window_event(shell::App& app, shell::Window const& window, shell::WindowEvent& event);

// Show, focus and unminimize "main", ignoring failures; nothing when it is missing.
void bring_main_window_forward(shell::App& app);

// Command: the same steps, the first failure answered with the shell's text.
void show_main_window(shell::App& app, shell::Invoke& call);

} // namespace morvantix
