#pragma once

#include <shell/app.hpp>
#include <shell/window.hpp>

#include <string>
#include <vector>

namespace morvantix {

// This process's launch arguments, the program path first.
std::vector<std::string> process_arguments();
bool has_autostart_arg();
bool has_autostart_arg(std::vector<std::string> const& arguments);

// The three windows hide instead of closing.
void handle_window_event(shell::App& app, shell::Window const& window, shell::WindowEvent& event);

} // namespace morvantix
