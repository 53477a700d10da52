/*
 * Turns launch at login on and off by keeping a desktop entry in the user's autostart folder. The
 * file is the only record of the setting: enable() writes it, disable() removes it and
 * is_enabled() reads it back. start() has to run first, as it fills in the names and the program
 * path that the others use. The commands at the end pass those results to the caller.
 */
#include "command_table.hpp"

#include <shell/app.hpp>
#include <shell/files.hpp>
#include <shell/services/autostart.hpp>
#include <shell/text.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

// An argument that holds one of these is quoted. "%" is not among them, since doubling it works
// with or without quotes: 50% becomes 50%% and stays bare.
constexpr std::string_view k_reserved = " \t\n\"'\\><~|&;$*?#()`";

// Ours is a few lines; a desktop entry with every translation of its name
// and comment stays well below this.
constexpr std::size_t k_max_entry_bytes = 64u << 10;

std::string errno_text(int error)
{
    return std::strerror(error);
}

// A HOME that is unset or empty falls through to the user database, and then to the root folder.
// The database's record is static storage, so its text is copied into the path at once.
std::filesystem::path home_directory()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return home;
    if (auto const* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

bool has_control_character(std::string_view text)
{
    // Read as unsigned: the bytes of a UTF-8 letter are 0x80 and up, and as signed chars they
    // would be negative and count as below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

enum class Quoting {
    Always,
    WhenNeeded,
};

// One argument at the Exec level: quoting, then "%" doubled (a field code otherwise).
std::string exec_argument(std::string_view argument, Quoting quoting)
{
    // An empty argument needs its quotes, or it would vanish between two spaces.
    bool quote = quoting == Quoting::Always || argument.empty() || argument.find_first_of(k_reserved) != std::string_view::npos;
    std::string out;
    if (quote)
        out.push_back('"');
    for (char c : argument) {
        // Only these four are escaped inside quotes. The argument a$b becomes "a\$b" here, and
        // key_file_value() then makes it "a\\$b" in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out.push_back('\\');
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    if (quote)
        out.push_back('"');
    return out;
}

// The key file's own escape, applied after the Exec quoting.
std::string key_file_value(std::string_view value)
{
    std::string out;
    for (char c : value) {
        // The backslash is the only character handled, because both callers refuse control
        // characters such as a newline before they get here.
        if (c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A line's blanks: spaces and tabs, and the CR of a CRLF ending.
std::string_view trim(std::string_view line)
{
    return text::trim(line, " \t\r");
}

// Replaced whole, readable by the session that starts it.
std::expected<void, std::string> write_atomically(std::filesystem::path const& path, std::string_view content)
{
    auto folder = path.parent_path();
    std::error_code error;
    // A folder that already exists is no error, so this can run before each write.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    if (auto replaced = replace_file(path, content, 0644); !replaced)
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text(replaced.error())));
    return {};
}

} // namespace

std::filesystem::path autostart_directory()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (char const* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "autostart";
    return home_directory() / ".config" / "autostart";
}

// Builds the command line from the program and its arguments. The program must not be empty and is
// always quoted; the arguments are quoted only when they need it.
std::expected<std::string, std::string> desktop_exec_value(std::vector<std::string> const& argv)
{
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::string("the autostart entry names no program"));
    std::string exec;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // A newline would end the Exec line and turn the rest of the argument into a line of its
        // own. The message prints the argument escaped, so it stays readable.
        if (has_control_character(argv[i]))
            return std::unexpected(fmt::format("the autostart entry cannot hold the argument {:?}", argv[i]));
        if (i > 0)
            exec.push_back(' ');
        exec += exec_argument(argv[i], i == 0 ? Quoting::Always : Quoting::WhenNeeded);
    }
    return key_file_value(exec);
}

std::expected<std::string, std::string> autostart_entry_text(std::string_view name, std::vector<std::string> const& argv)
{
    // The name stands on a line of its own too, so it is held to the same rule as the arguments.
    if (name.empty() || has_control_character(name))
        return std::unexpected(fmt::format("the autostart entry cannot be named {:?}", name));
    auto exec = desktop_exec_value(argv);
    if (!exec)
        return std::unexpected(exec.error());
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "X-GNOME-Autostart-enabled=true\n",
        key_file_value(name), *exec);
}

// An entry counts as enabled unless one of two keys says otherwise, so a text that is empty or
// lacks both keys gives true.
bool autostart_entry_enabled(std::string_view text)
{
    bool in_entry = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trim(text.substr(0, end));
        // The last line may have no newline; the rest then becomes empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Another group's header switches this off again, so a key of the same name in that
            // group does not count.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (!in_entry || equals == std::string_view::npos)
            continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

AutostartService::AutostartService(std::vector<std::string> args, Launcher launcher)
    : m_args(std::move(args))
    , m_launcher(std::move(launcher))
{
}

std::expected<void, std::string> AutostartService::start(App& app)
{
    auto const& identity = app.context().config.identity;
    m_product_name = identity.product_name;
    m_file_name = identity.main_binary_name + ".desktop";
    // An unknown path does not fail the start. It is kept as an empty string, which skips the
    // launcher and makes enable() report the problem when it is asked for.
    m_executable = read_executable_path().value_or("");
    if (m_launcher && !m_executable.empty())
        m_executable = m_launcher(app, m_executable).string();
    return {};
}

std::filesystem::path AutostartService::entry_path() const
{
    return autostart_directory() / m_file_name;
}

std::expected<void, std::string> AutostartService::enable() const
{
    if (m_executable.empty())
        return std::unexpected(std::string("cannot enable launch at login: the path of the running program is unknown"));
    // The program comes first, as desktop_exec_value() treats the first item as the one to run.
    std::vector<std::string> argv { m_executable };
    argv.insert(argv.end(), m_args.begin(), m_args.end());
    auto text = autostart_entry_text(m_product_name, argv);
    if (!text)
        return std::unexpected(text.error());
    return write_atomically(entry_path(), *text);
}

std::expected<void, std::string> AutostartService::disable() const
{
    auto path = entry_path();
    // An entry that is already gone is what the caller wants, so disabling twice succeeds both
    // times.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), errno_text(errno)));
    return {};
}

std::expected<bool, std::string> AutostartService::is_enabled() const
{
    auto path = entry_path();
    auto text = read_user_file(path, k_max_entry_bytes);
    if (!text) {
        // No file means not enabled. ENOTDIR says that a part of the path is not a folder, so no
        // entry can be there either; other failures are passed on as errors.
        if (text.error().kind == UnreadFile::Kind::Missing || text.error().error == ENOTDIR)
            return false;
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error().text(k_max_entry_bytes)));
    }
    return autostart_entry_enabled(*text);
}

namespace {

using Command = detail::ServiceCommand<AutostartService const*>;
using detail::Runs;

void enable(AutostartService const* service, App&, AdmittedCall const&, Invoke& call)
{
    detail::answer_done(service->enable(), call);
}

void disable(AutostartService const* service, App&, AdmittedCall const&, Invoke& call)
{
    detail::answer_done(service->disable(), call);
}

void is_enabled(AutostartService const* service, App&, AdmittedCall const&, Invoke& call)
{
    auto enabled = service->is_enabled();
    if (!enabled)
        return call.responder.reject(enabled.error());
    call.responder.resolve(*enabled);
}

// All three run inline, so calls from pages take effect one after the other on the main thread.
constexpr std::array k_commands {
    Command { "enable", Runs::Inline, enable },
    Command { "disable", Runs::Inline, disable },
    Command { "is_enabled", Runs::Inline, is_enabled },
};

} // namespace

bool AutostartService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, this, app, admitted, call);
}

} // namespace shell
