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

// Show, focus and unminimize "main", ignoring failures; nothing when it is missing.
void bring_main_window_forward(shell::App& app);

// A second launch handed over its arguments: run its --trigger, else bring
// main forward unless it came from the launch at log-in.
void on_second_instance(shell::App& app, std::vector<std::string> const& arguments, std::string const& working_directory);

// Command: the same steps, the first failure answered with the shell's text.
void show_main_window(shell::App& app, shell::Invoke& call);

} // namespace morvantix
