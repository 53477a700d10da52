// The program's command dispatcher: exact name matching, inline commands
// answered on the main thread, task commands moved into the task pool.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <span>
#include <string_view>

namespace morvantix {

enum class Runs {
    Inline,
    Task,
};

// A body takes its arguments from the call and answers through its responder.
using CommandBody = void (*)(shell::App&, shell::Invoke&);

struct CommandEntry {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

// The program's own commands.
std::span<CommandEntry const> command_table();

// Answers true when the call was taken (answered inline or handed to a task);
// false leaves the call untouched for the shell's "not found" answer.
bool dispatch(std::span<CommandEntry const> table, shell::App& app, shell::Invoke& call);
// The same for a service's table, whose names are the part of the command
// after the service's name ("check" of "plugin:updater|check").
bool dispatch(std::span<CommandEntry const> table, std::string_view name, shell::App& app, shell::Invoke& call);

bool invoke_handler(shell::App& app, shell::Invoke& call);

} // namespace morvantix
