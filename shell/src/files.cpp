#include <shell/files.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

constexpr std::string_view k_temporary_suffix = ".XXXXXX";

// ".<name>.XXXXXX" with the six characters mkostemp draws from [A-Za-z0-9].
bool is_replacement_name(std::string_view name)
{
    auto const suffix = k_temporary_suffix.size();
    if (name.size() < 2 + suffix || name.front() != '.' || name[name.size() - suffix] != '.')
        return false;
    auto random = name.substr(name.size() - suffix + 1);
    return std::ranges::all_of(random, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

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
        arguments.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::expected<void, int> replace_file(std::filesystem::path const& path, std::string_view bytes, mode_t mode)
{
    auto folder = path.parent_path();
    std::string temporary = (folder / ("." + path.filename().string() + std::string(k_temporary_suffix))).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    auto fail = [&](int error) -> std::expected<void, int> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }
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

std::size_t remove_stale_replacements(std::filesystem::path const& folder, std::chrono::seconds min_age)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return 0;
    auto const newest = std::time(nullptr) - min_age.count();
    std::size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!is_replacement_name(it->path().filename().native()))
            continue;
        struct stat info {};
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
