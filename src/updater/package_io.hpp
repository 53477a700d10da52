// What the package's download, unpacking and install share: descriptors closed
// with their owner, whole writes, folder syncs and the free-space check.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

namespace morvantix::package_io {

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The system's text for errno.
std::string errno_text();
// Writes every byte, again after an interrupted write.
bool write_all(int fd, char const* data, std::size_t size);
// Makes the folder's entries durable (a rename in it, a new file).
void sync_folder(std::filesystem::path const& folder);
std::expected<void, std::string> check_free_space(std::filesystem::path const& folder, std::uint64_t needed);

} // namespace morvantix::package_io
