// The block that opens each stretch of debug logging: what the user had set
// and configured, read straight from the store files and the database.
#include "debug_logger.hpp"

#include "log_support.hpp"

#include <database/prompts.hpp>
#include <shell/files.hpp>
#include <shell/text.hpp>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace morvantix {

namespace {

constexpr std::string_view k_platform = "linux";
#if defined(__x86_64__)
constexpr std::string_view k_architecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view k_architecture = "aarch64";
#elif defined(__i386__)
constexpr std::string_view k_architecture = "x86";
#elif defined(__arm__)
constexpr std::string_view k_architecture = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view k_architecture = "riscv64";
#else
constexpr std::string_view k_architecture = "unknown";
#endif

// Collects the report in memory as newline-terminated lines, so that it can be appended to the log
// in one piece.
class Report {
public:
    void line(std::string_view text = {})
    {
        m_text.append(text);
        m_text.push_back('\n');
    }
    // Joins the parts without separators, so callers supply their own spaces and colons. The parts
    // are views: temporaries such as `std::to_string(count)` live until the call ends, and the
    // bytes are copied before that.
    void line(std::initializer_list<std::string_view> parts)
    {
        for (auto part : parts)
            m_text.append(part);
        m_text.push_back('\n');
    }
    void separator() { line(std::string(80, '=')); }
    std::string const& text() const { return m_text; }

private:
    std::string m_text;
};

std::string json_text(shell::Json const& value)
{
    // Compact form on a single line, with strings still in their JSON quotes. Bytes that are not
    // UTF-8 are replaced; the default handler would throw and abort the whole report.
    return value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

// Drops the error text and answers none when the file exists but cannot be read. A missing file
// still gives an empty object, so the sections can tell "nothing stored" from "unreadable".
std::optional<shell::Json> store_file(shell::App const& app, std::string_view name)
{
    auto document = log_support::read_store_file(app.data_dir(), name);
    if (!document)
        return std::nullopt;
    return std::move(*document);
}

void settings_section(Report& report, shell::App const& app)
{
    // The heading is written before the store is read, so an unreadable file leaves a bare heading
    // and the later sections still follow. The language and shortcut sections work the same way.
    report.line("=== SETTINGS ===");
    auto settings = store_file(app, "settings.json");
    if (!settings)
        return;
    // Only these four flags: nothing else a store may hold reaches the report.
    for (std::string_view key : { "SHOW_DIFF", "STREAMING_ENABLED", "BETA_CHANNEL_ENABLED", "DEBUG_MODE_ENABLED" }) {
        auto value = settings->find(key);
        // A flag absent from the store is left out and not shown with a default. A stored value is
        // printed as it is, whatever its JSON type.
        if (value != settings->end())
            report.line({ key, ": ", json_text(*value) });
    }
}

void language_section(Report& report, shell::App const& app)
{
    report.line("=== LANGUAGE ===");
    auto store = store_file(app, "language.json");
    if (!store)
        return;
    if (auto value = store->find("language"); value != store->end())
        report.line({ "Language: ", json_text(*value) });
}

void shortcut_section(Report& report, shell::App const& app)
{
    report.line("=== GLOBAL SHORTCUT ===");
    auto store = store_file(app, "global-shortcut.json");
    if (!store)
        return;
    auto value = store->find("shortcut");
    // Reached for a missing file too, since that reads as an empty object. A key stored as null is
    // present, and prints as "null" below.
    if (value == store->end())
        return report.line("Global Shortcut: Not set");
    report.line({ "Global Shortcut: ", json_text(*value) });
}

void paths_section(Report& report, shell::App const& app)
{
    report.line("=== PATHS ===");
    // The executable line is left out when the path cannot be determined; the two folder lines do
    // not depend on it.
    if (auto executable = shell::read_executable_path())
        report.line({ "Executable: ", log_support::display_path(*executable) });
    auto data = app.data_dir();
    report.line({ "App Data: ", log_support::display_path(data) });
    // The path is just composed here; the folder's existence is not checked.
    report.line({ "Logs: ", log_support::display_path(data / "logs") });
}

// The log holds text only: a row with bytes that are not UTF-8 is left out.
bool is_text_row(database::PromptRow const& row)
{
    for (auto const* text : { &row.id, &row.name, &row.provider, &row.model }) {
        if (!shell::text::is_valid_utf8(*text))
            return false;
    }
    // A prompt without a shortcut passes; one with a shortcut must have valid text there as well.
    return !row.shortcut || shell::text::is_valid_utf8(*row.shortcut);
}

void prompts_section(Report& report, shell::App const& app)
{
    using Step = database::PromptsFailure::Step;
    report.line("=== CONFIGURED PROMPTS ===");
    auto rows = database::read_prompts(app.data_dir() / "morvantix.db", database::PromptReading::Report);
    // Three kinds of failure read differently: a missing database is named, a failed query goes on
    // with an empty list and ends in "No prompts configured", and other failures leave just the
    // heading. The error is examined only when `rows` holds no value.
    if (!rows && rows.error().step == Step::Missing)
        return report.line("  Database not found");
    if (!rows && rows.error().step != Step::Query)
        return;
    // The first step failing lists no prompts.
    std::vector<database::PromptRow> none;
    std::size_t count = 0;
    for (auto const& row : rows ? *rows : none) {
        if (!is_text_row(row))
            continue;
        // Counted after the filter, so the numbers have no gaps: with three rows of which the
        // second is not valid text, the list shows 1 and 2 and the total is 2.
        ++count;
        report.line({ "  ", std::to_string(count), ". ", row.name, " (ID: ", row.id, ")" });
        // "None" stands for an absent shortcut; one stored as an empty string shows nothing after
        // the colon.
        report.line({ "     Shortcut: ", row.shortcut ? std::string_view(*row.shortcut) : "None" });
        report.line({ "     Use Selected Text: ", row.use_selected_text ? "true" : "false" });
        report.line({ "     Model: ", row.provider, "/", row.model });
    }
    // Tests the rows listed, not the rows read, so a table whose rows were all skipped also
    // reports no prompts.
    if (count == 0)
        return report.line("  No prompts configured");
    report.line();
    report.line({ "Total Prompts: ", std::to_string(count) });
}

// Fixes the order of the sections. The blank lines between them are written here and not by the
// sections, so a section that returns early does not disturb the spacing.
std::string build_system_report(shell::App const& app)
{
    Report report;
    report.line();
    report.separator();
    // The time is taken when building starts, before the stores and the database are read.
    report.line({ " DEBUG SESSION STARTED: ", log_support::local_time_text("%Y-%m-%d %H:%M:%S", std::chrono::system_clock::now()) });
    report.separator();
    report.line();
    report.line("=== SYSTEM INFORMATION ===");
    report.line({ "Platform: ", k_platform });
    report.line({ "Architecture: ", k_architecture });
    report.line({ "App Version: ", app.context().config.identity.version });
    report.line();
    settings_section(report, app);
    report.line();
    language_section(report, app);
    report.line();
    shortcut_section(report, app);
    report.line();
    report.line("=== PERMISSIONS ===");
    report.line("Platform: Linux (no special permissions required)");
    report.line();
    paths_section(report, app);
    report.line();
    prompts_section(report, app);
    report.line();
    report.separator();
    report.line();
    return report.text();
}

} // namespace

void log_system_info(shell::App const& app)
{
    // One append for the whole block: the file is opened once.
    append_session_report(build_system_report(app));
    debug_log("DEBUG", "Debug mode enabled - system info logged");
}

// Answers text directly and writes nothing to the log. Both lines end in a newline, the last one
// included.
std::string system_debug_info(shell::App const& app)
{
    // No accessibility permission exists on this platform, so it is always granted.
    return "Accessibility Permission: Granted\nApp Data Directory: " + log_support::display_path(app.data_dir()) + "\n";
}

} // namespace morvantix
