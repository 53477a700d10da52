// Reading a file whole, and replacing one so that a crash never leaves half of it.
#pragma once

#include <sys/types.h>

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

} // namespace shell
