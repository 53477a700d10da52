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

// Why a file of the user's was not read.
struct UnreadFile {
    enum class Kind {
        Missing,    // nothing at the path
        NotRegular, // a FIFO, a device, a socket (or a link to one); a folder fails as EISDIR
        TooLarge,   // more bytes than the bound
        Failed,     // the system refused a step; `error` says why
    };
    Kind kind { Kind::Failed };
    int error { 0 };

    // "not a regular file", "larger than 16 MiB", or the system's text.
    std::string text(std::size_t max_bytes) const;
};

// A file that a user, or whoever can write to their folders, may have put
// there: opened without blocking (a FIFO never holds the caller), read only
// when it is a regular file, and only up to `max_bytes`.
std::expected<std::string, UnreadFile> read_user_file(std::filesystem::path const& path, std::size_t max_bytes);

// "16 MiB", "64 KiB", "100 bytes": a bound as the texts above name it.
std::string size_text(std::size_t bytes);

// This process's arguments as it was started, the program's own name first.
std::expected<std::vector<std::string>, int> read_launch_arguments();

// The path of this process's program as /proc/self/exe names it now; the
// `errno` of the failed read (ENAMETOOLONG past PATH_MAX).
std::expected<std::string, int> read_executable_path();

// Writes the bytes to a temporary file beside `path` (the folder must exist),
// flushes it, renames it over `path` and flushes the folder: a reader sees the
// old file or the new one, never a part. On failure the temporary file is
// removed and the `errno` of the failed step is the error.
std::expected<void, int> replace_file(std::filesystem::path const& path, std::string_view bytes, mode_t mode = 0600);

// Renames the file to "<name>.<tag>-<UTC time>" beside it (with a number
// when that is taken), never replacing anything; answers the new name, or
// the `errno` of the failed step.
std::expected<std::string, int> move_aside(std::filesystem::path const& path, std::string_view tag);

// Removes the temporary files of replace_file that a process ended mid-write
// left in `folder`, when they are older than `min_age` (so that a replace under
// way in another process keeps its file). Answers how many were removed.
std::size_t remove_stale_replacements(std::filesystem::path const& folder, std::chrono::seconds min_age);

} // namespace shell
