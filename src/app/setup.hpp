#pragma once

#include <shell/app.hpp>

#include <expected>
#include <string>

namespace morvantix {

// The start-up routine, run once when the event loop is ready.
std::expected<void, std::string> setup_app(shell::App& app);

} // namespace morvantix
