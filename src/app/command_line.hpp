// The command line's conventions: --help and --version are answered at once,
// before anything of the program starts; every other argument starts it.
#pragma once

#include <i18n/i18n.hpp>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace morvantix {

enum class CommandLineRequest {
    Start,
    Help,
    Version,
};

// The first argument after the program's name that is exactly "--help", "-h"
// or "--version" decides; without one the program starts.
CommandLineRequest read_command_line(std::span<char* const> argv);

// One row of --help: the arguments as typed, and the locale key of what they do.
struct ArgumentHelp {
    std::string_view arguments;
    std::string_view text_key;
};

inline constexpr std::array k_argument_help {
    ArgumentHelp { "--autostart", "commandLine.autostart" },
    ArgumentHelp { "--trigger [clipboard | prompt:<id>]", "commandLine.trigger" },
    ArgumentHelp { "-h, --help", "commandLine.help" },
    ArgumentHelp { "--version", "commandLine.version" },
};

using EnvironmentReader = std::function<char const*(char const*)>;

// The language of messages the locale environment asks for, as gettext reads
// it: LANGUAGE's first English or German entry unless the locale is C, else
// LC_ALL, LC_MESSAGES, LANG.
Language command_line_language(EnvironmentReader const& read_environment);

// What --help or --version prints.
std::string command_line_answer(CommandLineRequest request, Language language);

// Prints the answer to standard output; the exit code.
int answer_command_line(CommandLineRequest request);

} // namespace morvantix
