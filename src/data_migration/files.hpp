// File helpers shared by the prompt import and the carry-over: store files
// read and written as JSON documents, atomic writes, console lines.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix::data_migration {

// The per-user application-data folder ($XDG_DATA_HOME, else ~/.local/share),
// none when neither variable is set.
std::optional<std::filesystem::path> known_data_folder();

// The whole file, or the operating system's error text.
std::expected<std::string, std::string> read_file(std::filesystem::path const& path);

// A store file as one JSON object, read as the store service reads it: a
// missing file, or one that does not hold a JSON object, is an empty store;
// a file that cannot be read is an error.
std::expected<nlohmann::ordered_json, std::string> load_store_file(std::filesystem::path const& path);
// Creates the folder when it is missing, as the first save into a new data folder must.
std::expected<void, std::string> save_store_file(std::filesystem::path const& path, nlohmann::ordered_json const& document);

// Writes through a temporary file in the same folder, flushed, then renamed
// over the target: a crash leaves the old file or the new one, never half.
std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view bytes);

// A path as text, with bytes that are not UTF-8 shown as U+FFFD.
std::string path_text(std::filesystem::path const& path);

// A text as a double-quoted literal, with backslash escapes for a double
// quote, a backslash and control characters.
std::string quoted_literal(std::string_view text);

// One line (the text, then a line feed) to standard output or standard error.
void print_out(std::string_view line);
void print_err(std::string_view line);

} // namespace morvantix::data_migration
