// File helpers shared by the prompt import and the carry-over: the store
// documents, whole-file reads, atomic writes, console lines.
#pragma once

#include <shell/app.hpp>
#include <shell/services/store.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix::data_migration {

// The per-user application-data folder ($XDG_DATA_HOME, else ~/.local/share),
// none when neither variable is set.
std::optional<std::filesystem::path> known_data_folder();

// A store file of the user's, read as the store service reads one: without
// blocking, only when it is a regular file, and at most k_max_store_bytes.
// The error is the operating system's text or the reason it was not read.
std::expected<std::string, std::string> read_store_bytes(std::filesystem::path const& path);

// The store service's documents; without the service (a bare application in
// tests), a set of documents of its own over the data folder.
std::shared_ptr<shell::Stores> stores_of(shell::App const& app);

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
