/*
 * Reads, replaces, renames and clears away files through direct POSIX calls, handing most failures
 * back as errno values in std::expected. The plain reader takes whatever a path yields, while the
 * bounded one admits regular files up to a limit and explains a refusal through UnreadFile.
 * Replacing a file goes through a hidden sibling that is renamed over the target, and the stale
 * sweep deletes such siblings when one was left behind. Both rely on the same temporary suffix, so
 * the name check has to change whenever the way those names are built does.
 */
#include <shell/files.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

constexpr std::string_view k_temporary_suffix = ".XXXXXX";

// ".<name>.XXXXXX" with the six characters mkostemp draws from [A-Za-z0-9].
bool is_replacement_name(std::string_view name)
{
    auto const suffix = k_temporary_suffix.size();
    // The shortest match is nine characters: a dot, one character of name and the seven of the
    // suffix. In ".a.b1C2d3" the second dot is at 9 - 7 = 2 and the random part starts at 3.
    if (name.size() < 2 + suffix || name.front() != '.' || name[name.size() - suffix] != '.')
        return false;
    auto random = name.substr(name.size() - suffix + 1);
    return std::ranges::all_of(random, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// On false the cause is left in errno, which replace_file reads straight after.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // write may take only part of the bytes; the next round offers the rest.
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

// Reads until end of file instead of asking for the size first, since files under /proc report a
// size of 0. There is no upper bound on what is collected.
std::expected<std::string, int> read_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // close may overwrite errno, so the read's error is kept first.
            int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0)
            break;
        bytes.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return bytes;
}

// max_bytes matters only for TooLarge and should be the bound that was given to read_user_file, or
// the message names the wrong limit.
std::string UnreadFile::text(std::size_t max_bytes) const
{
    switch (kind) {
    case Kind::Missing:
        return std::strerror(ENOENT);
    case Kind::NotRegular:
        return "not a regular file";
    case Kind::TooLarge:
        return "larger than " + size_text(max_bytes);
    case Kind::Failed:
        break;
    }
    return std::strerror(error);
}

std::string size_text(std::size_t bytes)
{
    // Only exact multiples get a larger unit, so the text never rounds: 1048576 gives "1 MiB",
    // 1049600 gives "1025 KiB" and 1536 stays "1536 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A file of exactly max_bytes is accepted. Type and size are taken from the open descriptor, not
// the path, so they describe the very file that is then read.
std::expected<std::string, UnreadFile> read_user_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    using Kind = UnreadFile::Kind;
    auto failed = [](int error) {
        return std::unexpected(UnreadFile { error == ENOENT ? Kind::Missing : Kind::Failed, error });
    };
    // Opening a FIFO for reading waits for a writer unless it does not block.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failed(errno);
    // Closes on every return below. The returned error is built before the destructor runs, so
    // close cannot disturb the errno it carries.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(errno);
    // A folder fails as reading it would.
    if (S_ISDIR(info.st_mode))
        return failed(EISDIR);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(UnreadFile { Kind::NotRegular, 0 });
    if (info.st_size < 0 || std::uintmax_t(info.st_size) > max_bytes)
        return std::unexpected(UnreadFile { Kind::TooLarge, 0 });
    // The size may change while it is read: never more than the bound, and one byte to tell.
    std::string bytes(std::size_t(info.st_size), '\0');
    // The first `filled` bytes are file content; whatever lies beyond is zero filler still to be
    // overwritten.
    std::size_t filled = 0;
    char probe = 0;
    for (;;) {
        // Once the buffer is full, a one-byte read into the probe tells the end of the file from a
        // file that has grown since fstat.
        char* into = filled < bytes.size() ? bytes.data() + filled : &probe;
        std::size_t room = filled < bytes.size() ? bytes.size() - filled : 1;
        auto got = ::read(fd, into, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(errno);
        if (got == 0)
            break;
        if (into == &probe) {
            if (bytes.size() >= max_bytes)
                return std::unexpected(UnreadFile { Kind::TooLarge, 0 });
            bytes.push_back(probe);
            // The probed byte is kept and room made for more, capped at the bound. With 100 bytes
            // read and a bound of 10000, the 101st byte grows the buffer to 101 * 2 + 4096 = 4298.
            bytes.resize(std::min(max_bytes, bytes.size() * 2 + 4096), '\0');
            ++filled;
            continue;
        }
        filled += std::size_t(got);
    }
    // Drops the filler left when the file shrank or the added room was not used up.
    bytes.resize(filled);
    return bytes;
}

std::expected<std::vector<std::string>, int> read_launch_arguments()
{
    auto bytes = read_file("/proc/self/cmdline");
    if (!bytes)
        return std::unexpected(bytes.error());
    // One NUL-terminated argument after the other.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes->size()) {
        auto end = bytes->find('\0', start);
        if (end == std::string::npos)
            end = bytes->size();
        // Empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b". A last argument
        // without its NUL runs to the end of the bytes.
        arguments.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::expected<std::string, int> read_executable_path()
{
    std::string target(PATH_MAX, '\0');
    auto length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0)
        return std::unexpected(errno);
    // readlink cuts a long target short without an error and adds no NUL, so a completely filled
    // buffer cannot be told from a truncated path and counts as too long.
    if (length == 0 || std::size_t(length) >= target.size())
        return std::unexpected(ENAMETOOLONG);
    target.resize(std::size_t(length));
    return target;
}

// Whoever opens the path sees either the old content or the complete new one. A symbolic link at
// the path is itself replaced, not the file it points to.
std::expected<void, int> replace_file(std::filesystem::path const& path, std::string_view bytes, mode_t mode)
{
    auto folder = path.parent_path();
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // "dir/a.txt" the template is "dir/.a.txt.XXXXXX".
    std::string temporary = (folder / ("." + path.filename().string() + std::string(k_temporary_suffix))).string();
    // mkostemp writes the chosen characters into the string itself, so from here on it holds the
    // real name that unlink and rename need.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    auto fail = [&](int error) -> std::expected<void, int> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    // mkostemp creates the file for its owner alone, and fchmod sets the wanted mode regardless of
    // the umask. The flush comes before the rename, so that after a crash the path does not name a
    // file whose data never reached the disk.
    if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }
    // close can still report a failed write, so the target is left alone until it succeeds.
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename itself lasts only once the folder is flushed too.
    if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Returns the new file name without its folder. An existing file is never overwritten: a taken
// name leads to the next attempt.
std::expected<std::string, int> move_aside(std::filesystem::path const& path, std::string_view tag)
{
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    auto base = fmt::format("{}.{}-{:%Y%m%dT%H%M%SZ}", path.filename().string(), tag, fmt::gmtime(now));
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The names tried are the base, then the base with "-1" up to "-99".
        auto name = attempt == 0 ? base : fmt::format("{}-{}", base, attempt);
        auto target = path.parent_path() / name;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return std::unexpected(errno);
        // A file system without the flag: a hard link cannot replace either.
        if (::link(path.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(errno);
        }
        ::unlink(path.c_str());
        return name;
    }
    return std::unexpected(EEXIST);
}

// Returns how many files were deleted; a folder that cannot be opened counts as 0. min_age has to
// exceed the time a replacement may take, or the sweep could delete a temporary file still being
// written.
std::size_t remove_stale_replacements(std::filesystem::path const& folder, std::chrono::seconds min_age)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return 0;
    // With a clock of 1000 and a min_age of 60 this is 940: a file modified at 940 goes, one
    // modified at 941 stays.
    auto const newest = std::time(nullptr) - min_age.count();
    std::size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!is_replacement_name(it->path().filename().native()))
            continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone, as
        // are files of other users.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
            continue;
        if (info.st_mtime > newest)
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace shell
