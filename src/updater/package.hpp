// Downloading, checking and installing an update package: a gzip-compressed
// ustar archive of the install tree, installed per user beside the versions
// before it, and switched to in one rename.
#pragma once

#include "release.hpp"

#include <shell/services/updater.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Left free on the file system after a download or an unpacked tree: an
// install must not take the last space the database and the logs write to.
inline constexpr std::uint64_t k_free_space_reserve = 64ULL << 20;

struct DownloadLimits {
    // Any package that can pass the unpacking bounds below is smaller: ustar
    // adds at most 1 KiB per entry (header and padding), gzip almost nothing.
    std::uint64_t max_bytes { 512ULL << 20 };
    std::chrono::seconds stall { 30 };      // no byte for this long ends the download
    std::chrono::seconds connect { 15 };
    int max_redirects { 5 };
    std::uint64_t free_space_reserve { k_free_space_reserve };
};

// Fetches the URL into `destination` (created 0600), following redirects only
// to URLs the transport allows.
std::expected<void, std::string> download_package(std::string const& url, shell::InsecureTransport transport,
    std::filesystem::path const& destination, DownloadEvents const& events, DownloadLimits const& limits = {});

// Bounds of an archive's content.
struct ArchiveLimits {
    // Our install tree is a few MB (the program with its pages built in, the
    // web extension, icons): 256 MiB leaves it room to grow many times over
    // and bounds what a bad package can make us write.
    std::uint64_t max_total { 256ULL << 20 }; // the files' bytes, unpacked
    std::size_t max_entries { 100'000 };
    std::uint64_t free_space_reserve { k_free_space_reserve };
};

// Extracts into an existing empty folder. The archive is read whole before
// anything is written, and refused, with nothing written: absolute paths,
// "..", links that resolve outside the folder (through the archive's other
// links too) or entries that pass through a link, hard links, devices, FIFOs,
// entries that stand twice, any entry type but files, folders and symbolic
// links, more than the bounds, and more than the file system has free.
std::expected<void, std::string> extract_package(std::filesystem::path const& archive,
    std::filesystem::path const& folder, ArchiveLimits const& limits = {});

// The per-user install, under the data folder.
inline constexpr std::string_view k_install_folder = "app";

// The record our installer leaves in a version's folder once the package's
// signature verified and its tree was unpacked: the version, on one line.
inline constexpr std::string_view k_install_record = ".morvantix-installed";

struct InstallLayout {
    std::filesystem::path root;              // <data folder>/app: one folder per version, "current" the link
    std::filesystem::path launcher { "bin/morvantix" }; // inside a version's folder
};

// Which versions a package may bring: newer ones only, or any (a check that
// allowed downgrades, as a switch of channel does).
enum class Versions {
    Newer,
    Any,
};

// What the package must be signed for. The release's description is not
// signed, the trusted comment is: "<product> <version> linux <arch>", so an
// old package cannot be offered under a new version.
struct SignedFor {
    std::string product;         // the program's binary name, "morvantix"
    std::string running_version; // what the package's version must be newer than
    Versions versions { Versions::Newer };
};

// The version the trusted comment names, when it names the product, this
// platform and architecture and exactly `release_version`, and that version
// is one `signed_for` takes.
std::expected<std::string, std::string> signed_version(std::string_view trusted_comment, std::string_view release_version,
    SignedFor const& signed_for);

// The whole install: download beside the target, verify the signature against
// the key and its trusted comment against `signed_for`, extract into a
// staging folder, move it to the version's folder, switch "current" over in
// one rename and keep the version before. Answers the launcher to restart
// into. Nothing reaches the install's versions or "current" before the
// signature verified.
std::expected<std::filesystem::path, std::string> install_update(InstallLayout const& layout, Release const& release,
    shell::MinisignPublicKey const& key, SignedFor const& signed_for, shell::InsecureTransport transport,
    DownloadEvents const& events, DownloadLimits const& limits = {});

// Start-up: removes what installs that never finished left in `root` (their
// downloads, staging folders and half-made "current" link). Nothing is
// touched while an install in another process holds the folder.
void remove_interrupted_installs(std::filesystem::path const& root);

} // namespace morvantix
