// This launch's arguments, and what the running instance does with the
// arguments a second launch hands over.
#pragma once

#include <shell/app.hpp>

#include <string>
#include <vector>

namespace morvantix {

// This process's launch arguments, the program path first.
std::vector<std::string> process_arguments();
bool has_autostart_arg();
bool has_autostart_arg(std::vector<std::string> const& arguments);

// A second launch handed over its arguments: run its --trigger, else bring
// main forward unless it came from the launch at log-in.
void on_second_instance(shell::App& app, std::vector<std::string> const& arguments, std::string const& working_directory);

} // namespace morvantix
