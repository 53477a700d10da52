// Reading a file whole, and replacing one so that a crash never leaves half of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The file's bytes; on failure the `errno` of the failed step (ENOENT for a missing file).
std::expected<std::string, int> read_file(std::filesystem::path const& path);

// This process's arguments as it was started, the program's own name first.
std::expected<std::vector<std::string>, int> read_launch_arguments();

// Writes the bytes to a temporary file beside `path` (the folder must exist),
// flushes it, renames it over `path` and flushes the folder: a reader sees the
// old file or the new one, never a part. On failure the temporary file is
// removed and the `errno` of the failed step is the error.
std::expected<void, int> replace_file(std::filesystem::path const& path, std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files of replace_file that a process ended mid-write
// left in `folder`, when they are older than `min_age` (so that a replace under
// way in another process keeps its file). Answers how many were removed.
std::size_t remove_stale_replacements(std::filesystem::path const& folder, std::chrono::seconds min_age);

} // namespace shell
