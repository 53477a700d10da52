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

namespace morvantix {

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

struct DownloadLimits {
    std::uint64_t max_bytes { 2ULL << 30 }; // a package larger than 2 GiB is refused
    std::chrono::seconds stall { 30 };      // no byte for this long ends the download
    std::chrono::seconds connect { 15 };
    int max_redirects { 5 };
};

// Fetches the URL into `destination` (created 0600), following redirects only
// to URLs the transport allows.
std::expected<void, std::string> download_package(std::string const& url, shell::InsecureTransport transport,
    std::filesystem::path const& destination, DownloadEvents const& events, DownloadLimits const& limits = {});

// Bounds of an archive's content.
struct ArchiveLimits {
    std::uint64_t max_total { 4ULL << 30 };
    std::size_t max_entries { 100'000 };
};

// Extracts into an existing empty folder. Refused, with nothing outside the
// folder touched: absolute paths, "..", links that lead outside the folder or
// entries that pass through a link, hard links, devices, FIFOs, entries that
// stand twice, and any entry type but files, folders and symbolic links.
std::expected<void, std::string> extract_package(std::filesystem::path const& archive,
    std::filesystem::path const& folder, ArchiveLimits const& limits = {});

struct InstallLayout {
    std::filesystem::path root;              // <data folder>/app: one folder per version, "current" the link
    std::filesystem::path launcher { "bin/morvantix" }; // inside a version's folder
};

// The whole install: download beside the target, verify the signature against
// the key, extract into a staging folder, move it to the version's folder,
// switch "current" over in one rename and keep the version before. Answers
// the launcher to restart into. Nothing reaches the install's versions or
// "current" before the signature verified.
std::expected<std::filesystem::path, std::string> install_update(InstallLayout const& layout, Release const& release,
    shell::MinisignPublicKey const& key, shell::InsecureTransport transport, DownloadEvents const& events,
    DownloadLimits const& limits = {});

} // namespace morvantix
