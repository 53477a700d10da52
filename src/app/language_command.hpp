// The command through which the pages switch the core's language: the
// translator's setting, the pages told, the tray relabelled.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

namespace morvantix {

// Command `set_i18n_language` (`language`: text): switches the language, tells
// every window, relabels the tray.
void set_i18n_language(shell::App& app, shell::Invoke& call);

} // namespace morvantix
