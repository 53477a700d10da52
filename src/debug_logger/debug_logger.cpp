#include "debug_logger.hpp"

#include "log_support.hpp"

#include <shell/args.hpp>
#include <shell/guarded.hpp>
#include <shell/text.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvantix {

namespace {

using log_support::system_error_text;

constexpr std::string_view k_no_log_notice
    = "No debug log file exists yet. Enable debug mode and trigger the issue to generate logs.";

// The most one answer carries to a page: the transport refuses more.
constexpr std::size_t k_max_log_read = 64u << 20;

// Each process-wide value has its own lock, taken for one read or one store.
shell::Guarded<bool>& debug_mode_flag()
{
    static shell::Guarded<bool> flag { false };
    return flag;
}

shell::Guarded<std::optional<std::filesystem::path>>& log_path_slot()
{
    static shell::Guarded<std::optional<std::filesystem::path>> slot;
    return slot;
}

// The file: an append and the rewrite that trims the log are one at a time,
// so no line lands in a file that is being rewritten. It also holds this
// session's system report, as appended; empty once the log was emptied.
struct LogFile {
    std::mutex mutex;
    std::string report;
};

LogFile& log_file()
{
    static LogFile file;
    return file;
}

void print_to_stderr(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool file_exists(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool write_all(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

std::string format_log_line(std::string_view category, std::string_view message)
{
    auto now = std::chrono::system_clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::array<char, 8> fraction {};
    std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
    std::string line = "[";
    line += log_support::local_time_text("%Y-%m-%d %H:%M:%S", now);
    line += fraction.data();
    line += "] [";
    line += log_support::redact_credentials(category);
    line += "] ";
    line += log_support::redact_credentials(message);
    line += '\n';
    return line;
}

// The log as this session's report (while it is still in the part that
// goes), a line that says older lines went, and the newest lines from the
// start of a line on. Written beside the log and renamed over it: a failure
// leaves the log as it was.
void trim_log(std::filesystem::path const& path, std::string const& report)
{
    auto content = log_support::read_whole_file(path, k_max_log_read);
    if (!content || content->size() <= k_log_keep_bytes)
        return;
    std::string_view text = *content;
    std::size_t cut = text.size() - k_log_keep_bytes;
    if (text[cut - 1] != '\n') {
        auto feed = text.find('\n', cut);
        cut = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    std::string_view head;
    auto at = report.empty() ? std::string_view::npos : text.find(report);
    if (at != std::string_view::npos && at < cut) {
        auto end = at + report.size();
        if (end >= cut) {
            cut = at; // the newest lines begin inside the report: keep it whole
        } else {
            // With the "DEBUG" line that closes it.
            auto feed = text.find('\n', end);
            head = text.substr(at, (feed == std::string_view::npos || feed >= cut ? end : feed + 1) - at);
        }
    }
    std::string rewritten(head);
    rewritten += format_log_line("DEBUG", fmt::format("Older lines removed: the log keeps at most {} MiB", k_log_bound_bytes >> 20));
    rewritten += text.substr(cut);

    auto temporary = path;
    temporary += ".trim";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool written = write_all(fd, rewritten);
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0)
        ::unlink(temporary.c_str());
}

// Appends with the file's lock held; trims when the line took the log past its bound.
void append_locked(LogFile& file, std::filesystem::path const& path, std::string_view bytes)
{
    // Opened and closed for every line, so the user may move or delete the
    // file at any time; the folder is never created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        print_to_stderr("Failed to write to debug log: " + system_error_text(errno) + "\n");
        return;
    }
    (void)write_all(fd, bytes); // a failed write is not reported, only a failed open
    struct stat info {};
    bool over = ::fstat(fd, &info) == 0 && std::uintmax_t(info.st_size) > k_log_bound_bytes;
    ::close(fd);
    if (over)
        trim_log(path, file.report);
}

// The copy made when debug mode is switched off; answers the bare file name.
std::expected<std::string, std::string> save_log_copy()
{
    auto path = current_log_path();
    if (!path)
        return std::unexpected("Log path not initialized");
    if (!file_exists(*path))
        return std::unexpected("No debug log file exists");
    auto downloads = downloads_dir();
    if (!downloads)
        return std::unexpected("Could not find Downloads directory");
    auto name = "morvantix-debug_" + log_support::local_time_text("%Y-%m-%d_%H-%M-%S", std::chrono::system_clock::now()) + ".log";
    std::error_code error;
    std::filesystem::copy_file(*path, *downloads / name, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return std::unexpected("Failed to save log to Downloads: " + error.message());
    (void)reset_log_file();
    return name;
}

} // namespace

bool is_debug_mode()
{
    return debug_mode_flag().get();
}

bool store_debug_mode(bool enabled)
{
    return debug_mode_flag().exchange(enabled);
}

std::optional<std::filesystem::path> current_log_path()
{
    return log_path_slot().get();
}

void set_log_path(std::optional<std::filesystem::path> path)
{
    log_path_slot().set(std::move(path));
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    file.report.clear();
}

void debug_log(std::string_view category, std::string_view message)
{
    // Off costs one lock and one read: nothing is formatted.
    if (!is_debug_mode())
        return;
    auto line = format_log_line(category, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    append_to_log_file(line);
}

void append_to_log_file(std::string_view bytes)
{
    auto path = current_log_path();
    if (!path)
        return;
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    append_locked(file, *path, bytes);
}

void append_session_report(std::string report)
{
    auto path = current_log_path();
    if (!path)
        return;
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    file.report = std::move(report);
    append_locked(file, *path, file.report);
}

std::expected<void, std::string> reset_log_file()
{
    auto path = current_log_path();
    if (!path)
        return std::unexpected("Log path not initialized");
    auto& file = log_file();
    std::lock_guard lock(file.mutex);
    file.report.clear();
    if (!file_exists(*path))
        return {};
    int fd = ::open(path->c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected("Failed to clear log file: " + system_error_text(errno));
    ::close(fd);
    return {};
}

void init_log_path(shell::App const& app)
{
    set_log_path(app.data_dir() / "debug.log");
}

void load_debug_mode(shell::App const& app)
{
    auto settings = log_support::read_store_file(app.data_dir(), "settings.json");
    if (!settings) {
        print_to_stderr("Failed to load debug mode setting: " + settings.error() + "\n");
        return;
    }
    // Only the JSON value true counts; the text "true" does not.
    auto stored = settings->find("DEBUG_MODE_ENABLED");
    bool enabled = stored != settings->end() && stored->is_boolean() && stored->get<bool>();
    bool was = store_debug_mode(enabled);
    // The log is kept: this run's report follows what the last run left.
    if (enabled && !was)
        log_system_info(app);
}

SavedLogInfo switch_debug_mode(shell::App const& app, bool enabled)
{
    // The flag changes first: the report's closing line is then written, and
    // nothing of the save reaches the log.
    bool was = store_debug_mode(enabled);
    if (enabled && !was) {
        (void)reset_log_file();
        log_system_info(app);
        return {};
    }
    if (!enabled && was) {
        auto saved = save_log_copy();
        if (saved)
            return { std::move(*saved) };
        print_to_stderr("Failed to save debug log: " + saved.error() + "\n");
    }
    return {};
}

std::optional<std::filesystem::path> downloads_dir()
{
    char const* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder == nullptr || *folder == '\0')
        return std::nullopt;
    // A configured folder that is not there counts as none: we do not make it.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return std::filesystem::path(folder);
}

void set_debug_mode(shell::App& app, shell::Invoke& call)
{
    auto enabled = shell::required_arg<bool>(call, "enabled");
    if (!enabled)
        return call.responder.reject(enabled.error());
    auto info = switch_debug_mode(app, *enabled);
    shell::Json saved = nullptr;
    if (info.saved_filename)
        saved = *info.saved_filename;
    call.responder.resolve(shell::Json { { "saved_filename", std::move(saved) } });
}

void clear_debug_log(shell::App&, shell::Invoke& call)
{
    auto reset = reset_log_file();
    if (!reset)
        return call.responder.reject(reset.error());
    debug_log("DEBUG", "Debug log cleared");
    call.responder.resolve(nullptr);
}

void get_debug_log_path(shell::App&, shell::Invoke& call)
{
    auto path = current_log_path();
    if (!path)
        return call.responder.resolve(nullptr);
    call.responder.resolve(log_support::display_path(*path));
}

void get_debug_log_contents(shell::App&, shell::Invoke& call)
{
    auto path = current_log_path();
    if (!path)
        return call.responder.reject("Log path not initialized");
    if (!file_exists(*path))
        return call.responder.resolve(std::string(k_no_log_notice));
    auto content = log_support::read_whole_file(*path, k_max_log_read);
    if (!content)
        return call.responder.reject("Failed to read log file: " + content.error());
    if (!shell::text::is_valid_utf8(*content))
        return call.responder.reject("Failed to read log file: the file is not valid UTF-8");
    call.responder.resolve(std::move(*content));
}

void write_frontend_log(shell::App&, shell::Invoke& call)
{
    auto category = shell::required_arg<std::string>(call, "category");
    if (!category)
        return call.responder.reject(category.error());
    auto message = shell::required_arg<std::string>(call, "message");
    if (!message)
        return call.responder.reject(message.error());
    debug_log(std::string(k_page_log_prefix) + *category, *message);
    call.responder.resolve(nullptr);
}

void get_system_debug_info(shell::App& app, shell::Invoke& call)
{
    call.responder.resolve(system_debug_info(app));
}

} // namespace morvantix
