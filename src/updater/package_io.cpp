/*
 * Small wrappers around POSIX calls for writing, syncing and measuring free space. Failed calls
 * leave their reason in errno, so errno_text has to be called before another call changes it.
 */
#include "package_io.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace morvantix::package_io {

namespace fs = std::filesystem;

std::string errno_text()
{
    return std::strerror(errno);
}

bool write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

void sync_folder(fs::path const& folder)
{
    // A failed open or sync is not reported, so callers cannot learn of it.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

std::expected<void, std::string> check_free_space(fs::path const& folder, std::uint64_t needed)
{
    struct statvfs fs_info {};
    if (::statvfs(folder.c_str(), &fs_info) != 0)
        return std::unexpected(fmt::format("cannot read the free space of {}: {}", folder.string(), errno_text()));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; blocks reserved
    // for root are left out.
    auto available = std::uint64_t(fs_info.f_bavail) * std::uint64_t(fs_info.f_frsize);
    if (available < needed)
        return std::unexpected(fmt::format("not enough free space in {}: {} bytes needed, {} available", folder.string(), needed, available));
    return {};
}

} // namespace morvantix::package_io
