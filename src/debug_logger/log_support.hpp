// Helpers the debug log and the system report share: display text, local time,
// credential scrubbing and reading the store files of the data folder.
#pragma once

#include <shell/invoke.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvantix::log_support {

// Invalid sequences become U+FFFD, so any bytes can cross as JSON text.
std::string to_display_text(std::string_view bytes);
std::string display_path(std::filesystem::path const& path);

// strftime of the local time.
std::string local_time_text(char const* format, std::chrono::system_clock::time_point when);

// Hides credentials a caller may have let slip into a message: the values of
// Authorization and API-key fields, bearer tokens and "sk-" style keys.
std::string redact_credentials(std::string_view text);

// The whole file, or why not: only a regular file is read (a FIFO would hold
// the caller), and at most `max_bytes`.
std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path, std::size_t max_bytes);

// One store file of the folder as the key-value store opens it: a missing file
// or one without a JSON object is an empty document; only a file that cannot
// be read fails.
std::expected<shell::Json, std::string> read_store_file(std::filesystem::path const& folder, std::string_view name);

// The system's text for an errno value.
std::string system_error_text(int error);

} // namespace morvantix::log_support
