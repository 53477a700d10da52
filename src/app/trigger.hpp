// `morvantix --trigger [clipboard | prompt:<id>]`: a launch that asks the
// running instance to do what a shortcut's release does, for desktops where
// the program holds no shortcut of its own (the desktop binds the command).
#pragma once

#include <shell/app.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace morvantix {

struct Trigger {
    enum class Kind {
        Global,    // --trigger
        Clipboard, // --trigger clipboard
        Prompt,    // --trigger prompt:<id>
    };
    Kind kind { Kind::Global };
    std::string prompt_id;

    bool operator==(Trigger const&) const = default;
};

// From the launch arguments (the program path first): none without
// --trigger; an error naming the forms for a value it does not know.
std::expected<std::optional<Trigger>, std::string> trigger_from_arguments(std::vector<std::string> const& arguments);

// The invocation of that shortcut's release, through the shortcut's own handler
// (a prompt's flags: its shortcut's, else the tray's list's). Nothing while
// the shortcut recorder listens; an unknown prompt is said on standard error.
void run_trigger(shell::App const& app, Trigger const& trigger);

} // namespace morvantix
