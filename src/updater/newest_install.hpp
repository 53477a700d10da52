// A start of an older program (the system's install, from the menu, the
// autostart entry or a shell) runs the newest version the user has
// installed through our updater, so that an installed update stays.
#pragma once

#include "package.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

// Set for the program started in our place: it never hands on again.
inline constexpr char const* k_handed_on_variable = "MORVANTIX_HANDED_ON_FROM";

// The launcher of the version that "current" names, when our installer
// made that folder (its record), the recorded version is higher than
// `running_version` and the launcher is a program other than `self`.
std::optional<std::filesystem::path> newer_installed_launcher(InstallLayout const& layout, std::string_view running_version,
    std::filesystem::path const& self);

// The launcher to name where a path must outlast updates (the autostart
// entry): "current"'s launcher when `self` is the launcher of a version in
// the install, which two updates later is removed; else `self`.
std::filesystem::path lasting_launcher(InstallLayout const& layout, std::filesystem::path const& self);

// A text of the built-in application configuration ("version",
// "identifier"), read before the application exists.
std::optional<std::string> built_in_config_text(char const* key);

// Whether the hand-on is said on standard output: not for the arguments
// answered at once, whose output is only their answer.
enum class HandOnNotice {
    Said,
    Quiet,
};

// Replaces this process with that launcher, the same arguments and the
// handed-on variable; returns when there is none, when this process was
// itself handed on, or when the exec failed (said on standard error).
void start_newest_install(char** argv, HandOnNotice notice);

} // namespace morvantix
