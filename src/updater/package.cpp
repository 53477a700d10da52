/*
 * Installs an update package into a per-user folder that holds one folder per version and a
 * "current" link. An install works under a lock on that folder: it downloads to a temporary file,
 * verifies the signature and the signed version, unpacks into a staging folder and records the
 * version there. Renames then put the folder and the link in place, so a version folder appears
 * under its final name only when complete. Guards remove the temporary files on every return, and
 * the start-up cleanup takes the same lock to clear what a killed install left.
 */
#include "package.hpp"
#include "minisign.hpp"
#include "package_io.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvantix {

namespace fs = std::filesystem;
using namespace package_io;

namespace {

constexpr std::string_view k_download_prefix = ".download-";
constexpr std::string_view k_staging_prefix = ".staging-";
constexpr std::string_view k_next_current = ".current-new";

// The install folder's lock, held by an install from its download to its
// switch; fails when another process holds it.
std::expected<Fd, std::string> lock_install_folder(fs::path const& root)
{
    // The lock lives as long as the returned descriptor, so the caller must keep it. Close-on-exec
    // stops a program started meanwhile from inheriting the descriptor and holding the lock on.
    Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::unexpected(fmt::format("cannot open {}: {}", root.string(), errno_text()));
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(errno == EWOULDBLOCK ? std::string("an update is being installed already")
                                                    : fmt::format("cannot lock {}: {}", root.string(), errno_text()));
    return folder;
}

// Whether `name` is the prefix and six characters of mkstemp's alphabet.
bool is_temporary_name(std::string_view name, std::string_view prefix)
{
    // For ".download-" that means 16 characters, as in ".download-aB3xYz". The exact length and
    // alphabet keep the cleanup from taking other files that merely share the prefix.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
        return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

std::expected<void, std::string> write_install_record(fs::path const& folder, std::string const& version)
{
    auto path = folder / k_install_record;
    // Truncating replaces a record of that name that came with the package, and O_NOFOLLOW refuses
    // a link there, so the write stays in the folder.
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    auto line = version + "\n";
    if (!file || !write_all(file.get(), line.data(), line.size()) || ::fsync(file.get()) != 0)
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text()));
    return {};
}

} // namespace

std::expected<std::string, std::string> signed_version(std::string_view trusted_comment, std::string_view release_version,
    SignedFor const& signed_for)
{
    // The whole comment must match, not just contain the parts. For product "morvantix" and
    // release 1.5.0 it is "morvantix 1.5.0 linux " and the architecture.
    auto const expected = fmt::format("{} {} linux {}", signed_for.product, release_version, k_update_arch);
    if (trusted_comment != expected)
        return std::unexpected(fmt::format("the package is signed as \"{}\", not as \"{}\"", trusted_comment, expected));
    auto version = parse_semver(release_version);
    if (!version)
        return std::unexpected(fmt::format("the version \"{}\" is not a SemVer version", release_version));
    if (signed_for.versions == Versions::Newer) {
        auto running = parse_semver(signed_for.running_version);
        // An equal version is refused as well, so 1.5.0 does not replace 1.5.0 here. A running
        // version that does not parse is refused, because nothing can then be shown to be newer.
        if (!running || compare_semver(*version, *running) <= 0)
            return std::unexpected(fmt::format("the package's version {} is not newer than the running {}", release_version,
                signed_for.running_version));
    }
    return std::string(release_version);
}

std::expected<fs::path, std::string> install_update(InstallLayout const& layout, Release const& release,
    shell::MinisignPublicKey const& key, SignedFor const& signed_for, shell::InsecureTransport transport,
    DownloadEvents const& events, DownloadLimits const& limits)
{
    // The version names a folder: only a whole SemVer text is taken.
    if (!parse_semver(release.version))
        return std::unexpected(fmt::format("the version \"{}\" is not a SemVer version", release.version));
    std::error_code error;
    fs::create_directories(layout.root, error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", layout.root.string(), error.message()));

    // Held to the end: a start meanwhile leaves this install's files alone.
    auto lock = lock_install_folder(layout.root);
    if (!lock)
        return std::unexpected(lock.error());

    std::string download_name = (layout.root / (std::string(k_download_prefix) + "XXXXXX")).string();
    // mkstemp writes the chosen characters over the six X's, so the name is read back only after
    // the call.
    Fd created(::mkstemp(download_name.data()));
    if (!created)
        return std::unexpected(fmt::format("cannot create a download file in {}: {}", layout.root.string(), errno_text()));
    fs::path download = download_name;
    // Guards run in reverse order of declaration. The lock was declared before them and is
    // released last, so the removal still happens under it.
    struct Remove {
        fs::path path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_download { download };

    if (auto fetched = download_package(release.url, transport, download, events, limits); !fetched)
        return std::unexpected(fetched.error());
    // Must come before the unpacking: until this holds, the archive's bytes and the release's
    // version text are only claims.
    if (auto verified = verify_minisign_file(key, release.signature, download); !verified)
        return std::unexpected("the package signature does not verify: " + verified.error());
    // The signature verified, so its trusted comment parses and is the signer's.
    auto version = signed_version(parse_minisign_signature(release.signature)->trusted_comment, release.version, signed_for);
    if (!version)
        return std::unexpected(version.error());

    std::string staging_name = (layout.root / (std::string(k_staging_prefix) + "XXXXXX")).string();
    if (::mkdtemp(staging_name.data()) == nullptr)
        return std::unexpected(fmt::format("cannot create a staging folder in {}: {}", layout.root.string(), errno_text()));
    Remove remove_staging { staging_name };
    fs::path staging = staging_name;
    if (auto extracted = extract_package(download, staging); !extracted)
        return std::unexpected(extracted.error());
    // The status is that of the entry itself, so a package whose launcher is a symbolic link is
    // refused, as newer_installed_launcher would refuse it later.
    auto launcher = fs::symlink_status(staging / layout.launcher);
    if (!fs::is_regular_file(launcher) || (launcher.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return std::unexpected(fmt::format("the package holds no program at {}", layout.launcher.string()));
    // Written after the unpacking, so the record stands for a complete tree, and before the
    // rename, so no version folder appears without it.
    if (auto recorded = write_install_record(staging, *version); !recorded)
        return std::unexpected(recorded.error());

    // A version installed before (a reinstall, a downgrade and back) gets a folder of its own.
    std::string folder_name = *version;
    // If 1.5.0 exists the new folder is 1.5.0.r2, then 1.5.0.r3. Not following links makes a
    // dangling link count as a taken name. The record inside still says plain 1.5.0.
    for (int n = 2; fs::exists(fs::symlink_status(layout.root / folder_name)); ++n)
        folder_name = fmt::format("{}.r{}", *version, n);
    // Staging lies in the same root, so this is a rename within one file system and not a copy.
    if (::rename(staging.c_str(), (layout.root / folder_name).c_str()) != 0)
        return std::unexpected(fmt::format("cannot move the new version into place: {}", errno_text()));
    // The staging folder now has its final name. With an empty path the guard has nothing to
    // remove.
    remove_staging.path.clear();

    auto current = layout.root / "current";
    std::optional<std::string> previous;
    // Read before the switch, since afterwards the link names the new version and the old one
    // could not be spared below.
    if (fs::is_symlink(fs::symlink_status(current)))
        previous = fs::read_symlink(current, error).string();
    auto next = layout.root / k_next_current;
    // A link left by an interrupted install would make symlink fail, as it does not replace an
    // existing name.
    fs::remove(next, error);
    // The link holds the bare folder name, the form newer_installed_launcher accepts. Renaming
    // over "current" replaces it in one step, so a start at that moment finds either the old
    // version or the new one.
    if (::symlink(folder_name.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), current.c_str()) != 0)
        return std::unexpected(fmt::format("cannot switch to the new version: {}", errno_text()));
    sync_folder(layout.root);

    // Kept: the new version and the one before it, for going back.
    for (auto const& entry : fs::directory_iterator(layout.root, error)) {
        // Going from 1.4.0 to 1.5.0 keeps those two and removes 1.3.0. Dot names are left to the
        // guards and the start-up cleanup.
        auto name = entry.path().filename().string();
        if (name.starts_with(".") || name == "current" || name == folder_name || (previous && name == *previous))
            continue;
        if (entry.is_directory() && !entry.is_symlink())
            fs::remove_all(entry.path(), error);
    }
    // The path goes through the link and not the version's folder, so it stays valid after later
    // updates.
    return current / layout.launcher;
}

void remove_interrupted_installs(fs::path const& root)
{
    // Holding the lock proves that no install is running, so temporary names found now are
    // leftovers and not work in progress.
    auto lock = lock_install_folder(root);
    if (!lock)
        return; // missing, or an install under way elsewhere
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(root, error)) {
        auto name = entry.path().filename().string();
        struct stat info {};
        // lstat describes the entry itself, so a link is judged as a link. Entries of other users
        // are left alone.
        if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        // Name and type must both fit: a folder called ".download-aB3xYz" stays, because downloads
        // are regular files.
        bool ours = (is_temporary_name(name, k_download_prefix) && S_ISREG(info.st_mode))
            || (is_temporary_name(name, k_staging_prefix) && S_ISDIR(info.st_mode)) || (name == k_next_current && S_ISLNK(info.st_mode));
        if (!ours)
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

} // namespace morvantix
