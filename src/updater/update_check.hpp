// The update check: asks the endpoint for a release on the stable or beta
// channel, records the outcome in the update state, shows or removes the
// tray's update item and tells every window.
#pragma once

#include "update_state.hpp"

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace morvantix {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct UpdateCheckOptions {
    bool silent { false };
    std::optional<std::string> channel_override;
    bool allow_downgrades { false };
};

// "beta" for the override "beta" exactly; any other override "stable"; without
// one, the setting "BETA_CHANNEL_ENABLED".
std::string resolve_channel(shell::App& app, std::optional<std::string> const& channel_override);

// The found update, none, or "Failed to set header: …", "Failed to build
// updater: …", "Update check failed: …".
std::expected<std::optional<UpdateInfo>, std::string> run_update_check(shell::App& app, UpdateCheckOptions const& options,
    WallClock const& now = std::chrono::system_clock::now);

// Command `check_for_updates` {channelOverride?, allowDowngrades?}.
void check_for_updates(shell::App& app, shell::Invoke& call);
// Command `set_update_available` {version?}.
void set_update_available(shell::App& app, shell::Invoke& call);

} // namespace morvantix
