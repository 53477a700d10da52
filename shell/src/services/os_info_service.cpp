/*
 * Collects facts about the system once, in start, and turns them into a script that gives a page
 * one frozen global object. current_os_info reads uname, an os-release file and the locale
 * variables, and small helpers bring the raw texts into the form the pages get. handle serves no
 * values: the commands in its table answer as not supported.
 */
#include <shell/app.hpp>
#include <shell/services/os_info.hpp>

#include "command_table.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/utsname.h>

namespace shell {

namespace {

// A file that cannot be opened and an empty one both give an empty string, which current_os_info
// takes as the sign to try the next path.
std::string read_text_file(char const* path)
{
    std::ifstream file(path);
    if (!file)
        return {};
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Folds the machine names of uname into families: i686 gives x86 and armv7l gives arm, while
// x86_64 and aarch64 pass through unchanged.
std::string arch_name(std::string_view machine)
{
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "x86";
    if (machine.starts_with("armv"))
        return "arm";
    if (machine == "arm64")
        return "aarch64";
    return std::string(machine);
}

// Takes the first VERSION_ID that is not empty: VERSION_ID="24.04" loses the 11 characters of its
// key, then its matching quotes, and gives 24.04. With an empty value, or no such line, the kernel
// release is the answer.
std::string os_version(std::string_view os_release, std::string_view kernel_release)
{
    while (!os_release.empty()) {
        auto end = os_release.find('\n');
        auto line = trim(os_release.substr(0, end));
        os_release = end == std::string_view::npos ? std::string_view {} : os_release.substr(end + 1);
        if (!line.starts_with("VERSION_ID="))
            continue;
        auto value = line.substr(11);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return std::string(value);
    }
    return std::string(kernel_release);
}

// de_DE.UTF-8 is cut at the dot and becomes de-DE. The modifier goes too, so sr_RS@latin gives
// sr-RS. C.UTF-8 is cut to C, which names no language.
std::optional<std::string> bcp47_from_posix_locale(std::string_view locale)
{
    // language[_territory][.codeset][@modifier]
    auto cut = locale.find_first_of(".@");
    auto name = locale.substr(0, cut);
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    std::string tag(name);
    for (auto& c : tag) {
        if (c == '_')
            c = '-';
    }
    return tag;
}

std::optional<std::string> locale_from_environment()
{
    for (char const* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        // The first variable that is set and not empty settles it, even when it maps to nothing:
        // LC_ALL=C with LANG=de_DE.UTF-8 gives no locale.
        if (char const* value = std::getenv(variable); value && *value)
            return bcp47_from_posix_locale(value);
    }
    return std::nullopt;
}

OsInfo current_os_info()
{
    OsInfo info;
    info.platform = "linux";
    info.os_type = "linux";
    info.family = "unix";
    utsname names {};
    // If uname fails, arch stays empty and the version has no kernel release to fall back on.
    bool named = ::uname(&names) == 0;
    info.arch = named ? arch_name(names.machine) : std::string();
    auto os_release = read_text_file("/etc/os-release");
    if (os_release.empty())
        os_release = read_text_file("/usr/lib/os-release");
    info.version = os_version(os_release, named ? names.release : "");
    info.locale = locale_from_environment();
    return info;
}

std::string os_info_page_script(OsInfo const& info)
{
    Json values {
        { "platform", info.platform },
        { "os_type", info.os_type },
        { "arch", info.arch },
        { "family", info.family },
        { "version", info.version },
        { "exe_extension", info.exe_extension },
        { "locale", info.locale ? Json(*info.locale) : Json(nullptr) },
    };
    // ASCII-only JSON is a JavaScript literal no value can leave.
    auto literal = values.dump(-1, ' ', true, Json::error_handler_t::replace);
    // The replace handler given to dump swaps bytes that are not valid UTF-8 for a substitute
    // character; the default handler would throw on them.
    return "Object.defineProperty(window,\"__MORVANTIX_OS__\",{value:Object.freeze(" + literal
        + "),writable:false,configurable:false,enumerable:false});";
}

std::expected<void, std::string> OsInfoService::start(App&)
{
    m_info = current_os_info();
    return {};
}

namespace {

using Command = detail::ServiceCommand<detail::Stateless>;
using detail::Runs;

// No call answers these: the pages read what they need from the script
// every page runs first.
constexpr std::array k_commands {
    Command { "arch", Runs::Inline, detail::not_supported },
    Command { "exe_extension", Runs::Inline, detail::not_supported },
    Command { "family", Runs::Inline, detail::not_supported },
    Command { "hostname", Runs::Inline, detail::not_supported },
    Command { "locale", Runs::Inline, detail::not_supported },
    Command { "os_type", Runs::Inline, detail::not_supported },
    Command { "platform", Runs::Inline, detail::not_supported },
    Command { "version", Runs::Inline, detail::not_supported },
};

} // namespace

bool OsInfoService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, detail::Stateless {}, app, admitted, call);
}

} // namespace shell
