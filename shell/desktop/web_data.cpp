#include "web_data.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell::desktop {

namespace {

namespace fs = std::filesystem;

// What the network process writes first, at the first page load.
constexpr char const* k_hsts_record = "hsts-storage.sqlite";

std::string program_name()
{
    char const* name = g_get_prgname();
    return name && *name ? name : "morvantix";
}

// Our own entries only; a link is left alone, chmod would follow it.
void tighten(fs::path const& path, mode_t mode)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid() || S_ISLNK(info.st_mode))
        return;
    auto const wanted = S_ISDIR(info.st_mode) ? 0700 : mode;
    if ((info.st_mode & 07777) != mode_t(wanted) && ::chmod(path.c_str(), wanted) != 0)
        std::fprintf(stderr, "desktop backend: cannot protect %s: %s\n", path.c_str(), std::strerror(errno));
}

void keep_private(fs::path const& folder)
{
    // The mode the XDG base directory rules give the homes they leave to us.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        std::fprintf(stderr, "desktop backend: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return;
    }
    tighten(folder, 0700);
    // What lies deeper is behind a folder of 0700 already.
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(folder, error))
        tighten(entry.path(), 0600);
}

} // namespace

fs::path web_data_folder()
{
    return fs::path(g_get_user_data_dir()) / program_name();
}

fs::path web_cache_folder()
{
    return fs::path(g_get_user_cache_dir()) / program_name();
}

void keep_web_data_private()
{
    auto const data = web_data_folder();
    keep_private(data);
    keep_private(web_cache_folder());
    auto const record = data / k_hsts_record;
    int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace shell::desktop
