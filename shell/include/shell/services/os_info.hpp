// The OS information service ("os"): the platform values that the pages get
// placed into them when they load, and that the system report prints. The
// pages call none of its commands.
#pragma once

#include <shell/service.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct OsInfo {
    std::string platform;      // "linux"
    std::string os_type;       // "linux"
    std::string arch;          // "x86_64"
    std::string family;        // "unix"
    std::string exe_extension; // ""
    std::string version;       // VERSION_ID of /etc/os-release, else the kernel release
    std::optional<std::string> locale; // BCP-47, "en-US"; none under the C locale
};

// The values of this machine and process.
OsInfo current_os_info();

// "x86_64" stays, "i686" becomes "x86", "armv7l" becomes "arm".
std::string arch_name(std::string_view machine);

// VERSION_ID of an os-release text, unquoted; else the kernel release.
std::string os_version(std::string_view os_release, std::string_view kernel_release);

// "en_US.UTF-8" → "en-US"; "C", "POSIX" and empty give none.
std::optional<std::string> bcp47_from_posix_locale(std::string_view locale);

// LC_ALL, then LC_MESSAGES, then LANG: the first one set decides.
std::optional<std::string> locale_from_environment();

// Defines the frozen `window.__MORVANTIX_OS__` {platform, os_type, arch,
// family, version, exe_extension, locale} (locale null when none).
std::string os_info_page_script(OsInfo const& info);

class OsInfoService final : public Service {
public:
    std::string_view name() const override { return "os"; }

    std::expected<void, std::string> start(App& app) override;

    // Its commands answer that they are not supported.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

    // The values, placed in every page before its own scripts run.
    std::string page_script() const override { return os_info_page_script(m_info); }

    OsInfo const& info() const { return m_info; }

private:
    OsInfo m_info;
};

} // namespace shell
