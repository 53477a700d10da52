// The background update checker: at most one check per 24 hours, counted
// from the last successful check, whoever made it.
#pragma once

#include "update_check.hpp"

#include <shell/app.hpp>

#include <chrono>
#include <functional>

namespace morvantix {

inline constexpr std::chrono::seconds k_background_start_delay { 10 };
inline constexpr std::chrono::seconds k_background_interval { 86'400 };

// Time as the loop sees it: the wall clock and a way to wait.
struct LoopClock {
    WallClock now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

LoopClock system_loop_clock();

// Never returns. `check` stands in for the update check in tests.
using BackgroundCheck = std::function<std::expected<std::optional<UpdateInfo>, std::string>()>;
[[noreturn]] void background_update_loop(shell::App app, LoopClock const& clock, BackgroundCheck const& check);

// Starts the loop on a thread of its own that nothing joins.
void spawn_background_update_loop(shell::App const& app);

} // namespace morvantix
