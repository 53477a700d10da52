// The debug log: one process-wide flag and path, time-stamped lines on stdout
// and in debug.log, the system report, and the commands the pages call.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

// The log never grows past this: the line that takes it past makes the oldest
// lines go, until the newest `k_log_keep_bytes` remain behind this session's
// system report. A week of daily use at the rate a debugging session writes.
inline constexpr std::uintmax_t k_log_bound_bytes = 8 << 20;
inline constexpr std::uintmax_t k_log_keep_bytes = 6 << 20;

// The marker in front of the category of every line a page sends, so page
// lines stand apart from the core's even where the word is the same.
inline constexpr std::string_view k_page_log_prefix = "TS:";

// The answer of `set_debug_mode`: the bare name of the copy saved in the
// Downloads folder, none when no copy was saved.
struct SavedLogInfo {
    std::optional<std::string> saved_filename;
};

// The flag. Written on the main thread only; read by every thread that logs.
bool is_debug_mode();
// Replaces the flag and answers the value it had.
bool store_debug_mode(bool enabled);

// A copy of the log path; none until start-up set it.
std::optional<std::filesystem::path> current_log_path();
void set_log_path(std::optional<std::filesystem::path> path);

// The whole milliseconds since `since`, as log lines give a step's duration.
inline long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// One line on stdout and in the log while debug mode is on; nothing while off.
void debug_log(std::string_view category, std::string_view message);
// Appends the bytes to the log whatever the debug mode; lost silently without
// a path. Keeps the log within its bound.
void append_to_log_file(std::string_view bytes);
// Appends the system report, which stays at the head of the log while older
// lines go.
void append_session_report(std::string report);
// Empties the log file when it exists; never creates it.
std::expected<void, std::string> reset_log_file();

// Start-up, right after the managed states and in this order: the path, then
// the stored debug mode (which appends the system report when it is on).
void init_log_path(shell::App const& app);
void load_debug_mode(shell::App const& app);

// Switches debug mode: on empties the log and writes the system report, off
// saves a copy in Downloads and then empties the log. Never fails.
SavedLogInfo switch_debug_mode(shell::App const& app, bool enabled);

// Appends the system report and then the "DEBUG" line that closes it.
void log_system_info(shell::App const& app);
// The short report `get_system_debug_info` answers.
std::string system_debug_info(shell::App const& app);

// The user's Downloads folder; none when the user has none configured or the
// configured folder is not present.
std::optional<std::filesystem::path> downloads_dir();

// Command bodies. Inline: the first five. Task: `get_system_debug_info`.
void set_debug_mode(shell::App& app, shell::Invoke& call);
void clear_debug_log(shell::App& app, shell::Invoke& call);
void get_debug_log_path(shell::App& app, shell::Invoke& call);
void get_debug_log_contents(shell::App& app, shell::Invoke& call);
void write_frontend_log(shell::App& app, shell::Invoke& call);
void get_system_debug_info(shell::App& app, shell::Invoke& call);

} // namespace morvantix
