/*
 * Hands a start of the program on to a newer version in the user's install folder, by replacing
 * the process image. The running version and the identifier come from the built-in configuration,
 * the identifier leads to the install folder, and its "current" link leads to a version folder
 * whose record and launcher are checked before the exec. An environment variable marks the started
 * program so that two versions cannot keep handing on to each other. A separate helper picks the
 * launcher path that stays valid across updates.
 */
#include "newest_install.hpp"
#include "version.hpp"

#include <config_data.hpp>
#include <shell/files.hpp>
#include <shell/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace morvantix {

namespace fs = std::filesystem;

namespace {

// Without `follow` a symbolic link is reported as a link, so the callers' tests for a regular file
// or a folder refuse it. Any error gives no status.
std::optional<struct stat> status_of(fs::path const& path, bool follow)
{
    struct stat info {};
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::nullopt;
    return info;
}

// The recorded version, when the record is a small regular file of one line.
std::optional<std::string> recorded_version(fs::path const& folder)
{
    auto path = folder / k_install_record;
    auto info = status_of(path, false);
    if (!info || !S_ISREG(info->st_mode))
        return std::nullopt;
    auto text = shell::read_user_file(path, 128);
    if (!text)
        return std::nullopt;
    // Without a newline the whole text is the line. "1.5.0\n" gives "1.5.0", which must then parse
    // as SemVer.
    auto line = text->substr(0, text->find('\n'));
    if (!parse_semver(line))
        return std::nullopt;
    return line;
}

// The install folder under the data folder, as the application finds it
// later (before the application exists).
std::optional<fs::path> install_root(std::string const& identifier)
{
    fs::path base;
    // A variable that is set but empty counts as unset, for both names.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        return std::nullopt;
    return base / identifier / k_install_folder;
}

} // namespace

std::optional<std::string> built_in_config_text(char const* key)
{
    auto config = shell::read_json(config::app_json);
    if (!config || !config->is_object() || !config->contains(key) || !(*config)[key].is_string())
        return std::nullopt;
    return (*config)[key].get<std::string>();
}

std::optional<fs::path> newer_installed_launcher(InstallLayout const& layout, std::string_view running, fs::path const& self)
{
    // "current" is our installer's link to a folder beside it, by name.
    std::error_code error;
    auto link = fs::read_symlink(layout.root / "current", error);
    // The target must be a bare name such as "1.5.0". An absolute target or one like "../other"
    // contains a slash and is refused, so the folder is always directly under the root.
    auto name = link.string();
    if (error || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    auto folder = layout.root / name;
    auto folder_info = status_of(folder, false);
    if (!folder_info || !S_ISDIR(folder_info->st_mode))
        return std::nullopt;
    auto version = recorded_version(folder);
    // An equal version is not higher: a running 1.5.0 stays when the record says 1.5.0.
    if (!version || !is_higher_version(*version, running))
        return std::nullopt;
    auto launcher = folder / layout.launcher;
    auto launcher_info = status_of(launcher, false);
    if (!launcher_info || !S_ISREG(launcher_info->st_mode) || !(launcher_info->st_mode & S_IXUSR))
        return std::nullopt;
    // Device and inode identify the file whatever path led to it. `self` is followed because the
    // caller passes /proc/self/exe, itself a link.
    auto self_info = status_of(self, true);
    if (self_info && self_info->st_dev == launcher_info->st_dev && self_info->st_ino == launcher_info->st_ino)
        return std::nullopt;
    return launcher;
}

// With root /d/app, the path /d/app/1.5.0/bin/morvantix is "1.5.0/bin/morvantix" relative to it.
// Dropping the first part leaves "bin/morvantix", the launcher, so the answer is
// /d/app/current/bin/morvantix. The comparison is purely textual and only the root is resolved, so
// `self` should come with its links resolved.
fs::path lasting_launcher(InstallLayout const& layout, fs::path const& self)
{
    std::error_code error;
    auto root = fs::weakly_canonical(layout.root, error);
    if (error)
        return self;
    // <root>/<version folder>/<launcher>
    auto inside = self.lexically_relative(root);
    if (inside.empty() || inside.begin() == inside.end() || *inside.begin() == ".." || *inside.begin() == "current")
        return self;
    fs::path rest;
    for (auto part = std::next(inside.begin()); part != inside.end(); ++part)
        rest /= *part;
    if (rest != layout.launcher)
        return self;
    auto current = layout.root / "current" / layout.launcher;
    // The link must lead to an executable file right now; otherwise the path in hand is the better
    // answer.
    auto info = status_of(current, true);
    if (!info || !S_ISREG(info->st_mode) || !(info->st_mode & S_IXUSR))
        return self;
    return current;
}

void start_newest_install(char** argv, HandOnNotice notice)
{
    // The mark is for this process only. It is removed so that programs started from here do not
    // inherit it and skip their own hand-on.
    if (std::getenv(k_handed_on_variable)) {
        ::unsetenv(k_handed_on_variable);
        return;
    }
    auto identifier = built_in_config_text("identifier");
    auto running = built_in_config_text("version");
    auto root = identifier ? install_root(*identifier) : std::nullopt;
    if (!root || !running)
        return;
    auto launcher = newer_installed_launcher(InstallLayout { *root }, *running, "/proc/self/exe");
    if (!launcher)
        return;
    if (notice == HandOnNotice::Said) {
        std::printf("Starting the installed version: %s\n", launcher->c_str());
        // The exec discards whatever stdio still buffers, so the notice would be lost when output
        // goes to a pipe or a file.
        std::fflush(stdout);
    }
    ::setenv(k_handed_on_variable, running->c_str(), 1);
    ::execv(launcher->c_str(), argv);
    // execv returns only on failure. The mark set for it is taken back below, since this process
    // carries on as the running version.
    std::fprintf(stderr, "Could not start the installed version %s: %s\n", launcher->c_str(), std::strerror(errno));
    ::unsetenv(k_handed_on_variable);
}

} // namespace morvantix
