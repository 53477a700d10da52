// What the program remembers between update checks, in update-state.json:
// the last update found ("AVAILABLE_UPDATE") and the time of the last
// successful check ("LAST_CHECK_TIME", milliseconds since 1970).
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>
#include <shell/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace morvantix {

inline constexpr std::string_view k_update_store = "update-state.json";
inline constexpr std::uint64_t k_check_interval_ms = 86'400'000;

struct UpdateInfo {
    std::string version;
    std::optional<std::string> body;
    std::optional<std::string> date;
    std::optional<std::string> channel;

    bool operator==(UpdateInfo const&) const = default;
};

// All four keys, none as null, in the order version, body, date, channel.
shell::Json update_info_json(UpdateInfo const& info);
// None for any other shape than an object with a string version and the
// other three keys missing, null or strings.
std::optional<UpdateInfo> update_info_from_json(shell::Json const& value);

// The current time in whole milliseconds since 1970; 0 before 1970.
std::int64_t unix_millis(std::chrono::system_clock::time_point now);

bool is_new_update(shell::App& app, std::string const& version, std::string const& channel);
std::expected<void, std::string> store_update_info(shell::App& app, UpdateInfo const& info);
std::expected<void, std::string> clear_update_info(shell::App& app);
// The wait until the next check is due, or none when it is due now.
std::optional<std::uint64_t> time_until_next_check(shell::App& app, std::chrono::system_clock::time_point now);
std::expected<void, std::string> set_last_check_time(shell::App& app, std::chrono::system_clock::time_point now);
bool is_beta_channel_enabled(shell::App& app);

// Command `get_available_update` (no arguments).
void get_available_update(shell::App& app, shell::Invoke& call);

} // namespace morvantix
