// The release that the update endpoint describes, and the settings the update
// check and the install start from.
#pragma once

#include <shell/app.hpp>
#include <shell/services/updater.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

// Release builds take https only; test builds also plain http to the loopback interface.
shell::InsecureTransport update_transport();

// Bounds of the check's request; downloads end only when they stall.
inline constexpr std::chrono::seconds k_check_connect_timeout { 15 };
inline constexpr std::chrono::seconds k_check_total_timeout { 60 };
inline constexpr std::size_t k_max_release_description = 1 << 20;

// The processor architecture of the build target, as the update endpoint's
// {{arch}} names it: the server offers the package built for it, and none
// for a target it has no name for.
#if defined(__x86_64__)
inline constexpr std::string_view k_update_arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view k_update_arch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view k_update_arch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view k_update_arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view k_update_arch = "riscv64";
#else
inline constexpr std::string_view k_update_arch = "unknown";
#endif

struct UpdaterConfig {
    std::string endpoint;        // the template, placeholders unfilled
    std::string pubkey_base64;   // the configured Minisign public-key file, in Base64
    std::string current_version; // "2.0.0"
    shell::InsecureTransport transport { update_transport() };
};

// From the running program's configuration; fails when the updater settings are bad.
std::expected<UpdaterConfig, std::string> updater_config(shell::App const& app);

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date; // the date text, see date_text
    std::string url;
    std::string signature; // the Minisign signature file
};

// {"version", "notes"?, "pub_date"?, "url", "signature"}: the version SemVer,
// the date RFC 3339, the URL https (or loopback http where allowed), the
// signature the Base64 of the signature file.
std::expected<Release, std::string> parse_release(std::string_view json_text, shell::InsecureTransport transport);

// RFC 3339 to "2025-06-01 12:00:00.0 +00:00:00".
std::expected<std::string, std::string> date_text(std::string_view rfc3339);

// Whether a URL may be fetched: https, or http to the loopback interface where allowed.
bool is_allowed_url(std::string_view url, shell::InsecureTransport transport);

// Asks the endpoint on the channel. None when it offers nothing, or offers a
// release that is not an update (not higher than the running version, unless
// any release is accepted).
std::expected<std::optional<Release>, std::string> fetch_release(UpdaterConfig const& config,
    std::string_view channel, bool accept_any_release);

} // namespace morvantix
