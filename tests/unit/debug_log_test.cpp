/*
 * Exercises the debug log of the app from outside: the logging functions are called directly, and
 * the commands go through a handler that dispatches from a table, as a page's calls would. A
 * fixture gives each test a fresh home folder, an app harness and a known starting state, because
 * the debug flag and the log path live outside the fixture and would otherwise carry over. Tests
 * then arrange files on disk, run a command or a log call while stdout and stderr are captured,
 * and compare the answer, the captured text and the log file. The Downloads folder is shared by
 * the whole process, so set-up empties it and a test that removes it must put it back.
 */
#include "support/files.hpp"
#include "support/harness.hpp"

#include <debug_logger/debug_logger.hpp>
#include <app/dispatcher.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using morvantix::CommandEntry;
using morvantix::Runs;

namespace {

// The fixture's handler passes this table to dispatch, so a command that a test calls by name
// needs an entry here.
constexpr CommandEntry k_commands[] {
    { "set_debug_mode", Runs::Inline, morvantix::set_debug_mode },
    { "clear_debug_log", Runs::Inline, morvantix::clear_debug_log },
    { "get_debug_log_path", Runs::Inline, morvantix::get_debug_log_path },
    { "get_debug_log_contents", Runs::Inline, morvantix::get_debug_log_contents },
    { "write_frontend_log", Runs::Inline, morvantix::write_frontend_log },
    { "get_system_debug_info", Runs::Task, morvantix::get_system_debug_info },
};

// Matches a prefix such as "[2025-01-01 10:00:00.000] ", 26 characters with the closing space.
// Tests search with match_continuous, which ties the match to the start of the text, then cut
// stamp.length() characters to compare the rest exactly.
std::regex const k_stamp { R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )" };
// Used with regex_match, so the whole file name has to fit, for example
// morvantix-debug_2025-01-01_10-00-00.log.
std::regex const k_saved_name { R"(morvantix-debug_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)" };
std::string const k_separator(80, '=');

using test_support::read_text;
using test_support::write_text;

// getline drops the newline and yields nothing after a final one, so "a\n\nb\n" becomes "a", "",
// "b". Inner empty lines survive, which section() relies on to find where a section ends.
std::vector<std::string> split_lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The lines below a report heading, up to the empty line that ends the section.
std::vector<std::string> section(std::string const& report, std::string const& heading)
{
    auto lines = split_lines(report);
    std::vector<std::string> body;
    auto at = std::find(lines.begin(), lines.end(), heading);
    // A missing heading gives a one-line marker instead of an empty list, so a case that expects
    // an empty section cannot pass when the section itself is absent.
    if (at == lines.end())
        return { "<no heading " + heading + ">" };
    // The first increment steps over the heading; the end test comes before the dereference, so a
    // section that closes the report without an empty line is also handled.
    for (++at; at != lines.end() && !at->empty(); ++at)
        body.push_back(*at);
    return body;
}

// A store file's content, or a folder in its place so that reading it fails.
constexpr std::string_view k_unreadable = "<a folder>";
// These markers travel in the same string field as ordinary content, so one case table can mix
// plain files with special ones; place() tells them apart.
constexpr std::string_view k_fifo = "<a FIFO>";
constexpr std::string_view k_endless = "<a link to /dev/zero>";
constexpr std::string_view k_oversized = "<a sparse file of 1 GB>";

// Puts content at path, or the special object that a marker stands for. The comparison is by
// characters, not by address, so a std::string copy of a marker held in a case table still
// matches. Content equal to a marker cannot be written as plain text.
void place(fs::path const& path, std::string_view content)
{
    if (content == k_unreadable)
        fs::create_directories(path);
    else if (content == k_fifo)
        test_support::plant(path, test_support::Planted::Fifo);
    else if (content == k_endless)
        test_support::plant(path, test_support::Planted::Zero);
    else if (content == k_oversized)
        test_support::plant(path, test_support::Planted::Sparse);
    else
        write_text(path, content);
}

// Runs one or more statements against the database file, creating it if it does not exist. The
// ASSERT macros return from this helper only: after a failure the calling test is marked failed
// but carries on.
void run_sql(fs::path const& database, std::string const& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases SQLite's buffer, and the result is
    // asserted only after the close, since a failing ASSERT returns at once and would leave the
    // connection open.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The defaults let a case insert only an id and a name. INTEGER is merely an affinity in SQLite,
// so a text such as 'yes' is stored as text, which is how the tests make a row with an unusable
// value. The column name order is quoted because it is an SQL keyword.
constexpr char const* k_prompts_table = R"(CREATE TABLE prompts (
    id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, prompt TEXT NOT NULL DEFAULT '',
    shortcut TEXT, use_selected_text INTEGER NOT NULL DEFAULT 1, minimal_mode INTEGER NOT NULL DEFAULT 0,
    provider TEXT NOT NULL DEFAULT 'openai', model TEXT NOT NULL DEFAULT 'gpt-5-nano', "order" INTEGER NOT NULL DEFAULT 0);)";

// Downloads comes from the XDG user-dirs file, which glib reads once per
// process: one folder for the whole test process, emptied before each test.
struct UserFolders {
    // Members are initialised from top to bottom: the folder must exist before root is taken from
    // it, and root before the two paths below.
    test_support::TempFolder folder { "morvantix-user-folders-" };
    fs::path root { folder.path() };
    fs::path config { root / "config" };
    fs::path downloads { root / "Downloads" };

    // The folders are created first because the user-dirs file is written inside config, and the
    // Downloads path named in it has to be a real folder for the tests to accept it.
    UserFolders()
    {
        fs::create_directories(config);
        fs::create_directories(downloads);
        write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    }
};

// The static is built on first use and lives until the process ends, so the paths that glib has
// read stay valid for all tests that run later.
UserFolders& user_folders()
{
    static UserFolders folders;
    return folders;
}

using test_support::ScopedEnv;

// Fixture for all the tests here. GoogleTest builds a new one for each test, so the home folder
// and the app are fresh, while SetUp and TearDown deal with the state that outlives it.
struct DebugLog : ::testing::Test {
    test_support::TempFolder home_folder { "morvantix-debuglog-" };
    fs::path home { home_folder.path() };
    // Declaration order matters: both environment variables have to be set before the harness
    // below builds the app, whose data folder is expected under the temporary home. Destruction
    // runs in reverse, so the app goes before the variables and the folder.
    ScopedEnv data_home { "XDG_DATA_HOME", home.string() };
    ScopedEnv config_home { "XDG_CONFIG_HOME", user_folders().config.string() };
    test_support::Harness harness { [](shell::Builder& builder) {
        builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_commands, app, call); });
    } };
    fs::path data_dir;
    fs::path log_file;

    // Brings the process to a known start: Downloads empty, data folder present, debug mode off,
    // log path set, but no log file yet. The data folder is made here because logging does not
    // create it.
    void SetUp() override
    {
        // Never let a test write into the user's own Downloads folder.
        ASSERT_EQ(morvantix::downloads_dir(), user_folders().downloads);
        // This deletes whatever lies in Downloads, so it has to stay below the assertion above,
        // which ends the set-up if the path is not the temporary one.
        for (auto const& entry : fs::directory_iterator(user_folders().downloads))
            fs::remove_all(entry.path());
        data_dir = harness.app().data_dir();
        fs::create_directories(data_dir);
        log_file = data_dir / "debug.log";
        morvantix::store_debug_mode(false);
        morvantix::init_log_path(harness.app());
    }

    // The flag and the path are process-wide. Left alone, the path would point into a home folder
    // that belongs to a finished test.
    void TearDown() override
    {
        morvantix::store_debug_mode(false);
        morvantix::set_log_path(std::nullopt);
    }

    // Lists whatever is in Downloads, not only names that look like logs; as set-up emptied the
    // folder, an entry found here was put there by the current test. The folder must exist, or the
    // iterator throws.
    std::vector<fs::path> saved_copies() const
    {
        std::vector<fs::path> found;
        for (auto const& entry : fs::directory_iterator(user_folders().downloads))
            found.push_back(entry.path());
        return found;
    }

    // Sends a command through the handler and dispatch, so argument checks are exercised too. A
    // refused command comes back with ok false and the error text in value. Without arguments an
    // empty object is sent, not null.
    test_support::CallResult call(std::string const& command, shell::Json args = shell::Json::object())
    {
        return harness.call("main", command, std::move(args));
    }
};

TEST_F(DebugLog, LinesCarryLocalTimeCategoryAndTheMessageUnchanged)
{
    struct Case {
        char const* category;
        char const* message;
        // The exact text expected behind the stamp. The log adds one newline of its own and does
        // not trim the message, so "second line\n" ends in two newlines and an empty message still
        // leaves "[PASTE] \n".
        char const* after_stamp;
    };
    Case const cases[] {
        { "SHORTCUT", "Global shortcut released", "[SHORTCUT] Global shortcut released\n" },
        { "PAYLOAD", "first line\nsecond line\n", "[PAYLOAD] first line\nsecond line\n\n" },
        { "PASTE", "", "[PASTE] \n" },
        { "WINDOW", "Prompt window \"prompt\" ünïcödé", "[WINDOW] Prompt window \"prompt\" ünïcödé\n" },
    };
    morvantix::store_debug_mode(true);
    for (auto const& c : cases) {
        // Starting each case without a file means that written holds just this one entry and can
        // be compared with stdout as a whole.
        fs::remove(log_file);
        testing::internal::CaptureStdout();
        morvantix::debug_log(c.category, c.message);
        auto printed = testing::internal::GetCapturedStdout();
        auto written = read_text(log_file);
        EXPECT_EQ(printed, written) << c.category;
        // The match refers into written, so that string has to stay alive and unchanged while
        // stamp is in use.
        std::smatch stamp;
        ASSERT_TRUE(std::regex_search(written, stamp, k_stamp, std::regex_constants::match_continuous)) << written;
        EXPECT_EQ(written.substr(stamp.length()), c.after_stamp);
    }
}

TEST_F(DebugLog, NothingIsWrittenWhileDebugModeIsOff)
{
    testing::internal::CaptureStdout();
    morvantix::debug_log("SHORTCUT", "ignored");
    // With the mode off the command still succeeds with null; the page need not know whether
    // logging is on.
    auto answer = call("write_frontend_log", { { "category", "LLM" }, { "message", "ignored too" } });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_FALSE(fs::exists(log_file));
}

TEST_F(DebugLog, ALineThatCannotBeAppendedIsReportedOnStderr)
{
    // The data folder is created later in start-up, never by the log.
    fs::remove_all(data_dir);
    morvantix::store_debug_mode(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A failed append costs only the file entry: the line still reaches stdout, the cause goes to
    // stderr, and the missing folder is not created as a side effect.
    morvantix::debug_log("SHORTCUT", "released");
    auto errors = testing::internal::GetCapturedStderr();
    auto printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "Failed to write to debug log: No such file or directory\n");
    EXPECT_TRUE(printed.ends_with("] [SHORTCUT] released\n")) << printed;
    EXPECT_FALSE(fs::exists(data_dir));
}

// Eight threads write 200 lines each, so 1600 whole lines are expected. The 300 trailing
// characters make each line long enough for mixed writes to show up as a pattern mismatch.
TEST_F(DebugLog, LinesFromManyThreadsStayWhole)
{
    constexpr int k_threads = 8;
    constexpr int k_lines = 200;
    morvantix::store_debug_mode(true);
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < k_lines; ++n)
                morvantix::debug_log("SHORTCUT", "thread " + std::to_string(t) + " line " + std::to_string(n) + std::string(300, 'x'));
        });
    }
    // All threads must be joined before the capture ends and the file is read, or late lines would
    // be missed or printed outside the capture.
    for (auto& thread : threads)
        thread.join();
    testing::internal::GetCapturedStdout();

    // The thread number is matched as a single digit, so k_threads must not go above 10 without
    // changing this pattern.
    std::regex const whole { R"(\[[-0-9 :.]{23}\] \[SHORTCUT\] thread (\d) line (\d+)x{300})" };
    std::map<int, int> next_line;
    auto lines = split_lines(read_text(log_file));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k_threads * k_lines));
    for (auto const& line : lines) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, whole)) << line;
        // Each thread's lines keep their order.
        int thread = std::stoi(parts[1]);
        // A thread seen for the first time starts at 0, the map's default value. Its lines must
        // then count 0, 1, 2 and so on, however the threads are interleaved, so a lost or swapped
        // line fails here.
        EXPECT_EQ(std::stoi(parts[2]), next_line[thread]++);
    }
}

TEST_F(DebugLog, PageLinesCarryThePagePrefixBeforeTheirCategory)
{
    morvantix::store_debug_mode(true);
    testing::internal::CaptureStdout();
    auto answer = call("write_frontend_log", { { "category", "LLM" }, { "message", "=== LLM Request Started ===" } });
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    auto written = read_text(log_file);
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(written, stamp, k_stamp, std::regex_constants::match_continuous)) << written;
    EXPECT_EQ(written.substr(stamp.length()), "[TS:LLM] === LLM Request Started ===\n");
}

TEST_F(DebugLog, SwitchingOnTwiceEmptiesTheLogAndWritesOneReport)
{
    // Switching on by command empties the log: the file must afterwards begin with the report, so
    // this line has to be gone. Loading the stored setting at start-up behaves differently and
    // appends.
    write_text(log_file, "line of an earlier session\n");
    auto first = call("set_debug_mode", { { "enabled", true } });
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value, (shell::Json { { "saved_filename", nullptr } }));
    auto after_first = read_text(log_file);
    EXPECT_TRUE(after_first.starts_with("\n" + k_separator + "\n DEBUG SESSION STARTED: ")) << after_first;
    EXPECT_TRUE(after_first.ends_with("] [DEBUG] Debug mode enabled - system info logged\n")) << after_first;
    EXPECT_TRUE(morvantix::is_debug_mode());

    // Already on, so nothing may happen. Comparing the full text, time stamps included, shows that
    // no second report was written and the log was not emptied again.
    auto second = call("set_debug_mode", { { "enabled", true } });
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.value, (shell::Json { { "saved_filename", nullptr } }));
    EXPECT_EQ(read_text(log_file), after_first);
}

TEST_F(DebugLog, SwitchingOffSavesACopyInDownloadsAndEmptiesTheLog)
{
    ASSERT_TRUE(call("set_debug_mode", { { "enabled", true } }).ok);
    morvantix::debug_log("COPY", "CTRL+C simulated successfully (total: 61ms)");
    // Read before switching off: the saved copy has to equal this text, so the command may not add
    // a closing line of its own to it.
    auto before = read_text(log_file);

    auto answer = call("set_debug_mode", { { "enabled", false } });
    ASSERT_TRUE(answer.ok);
    auto name = answer.value.at("saved_filename");
    ASSERT_TRUE(name.is_string()) << answer.value;
    EXPECT_TRUE(std::regex_match(name.get<std::string>(), k_saved_name)) << name;
    EXPECT_EQ(read_text(user_folders().downloads / name.get<std::string>()), before);
    // The log is emptied, not removed, once the copy has been saved.
    EXPECT_TRUE(fs::exists(log_file));
    EXPECT_EQ(fs::file_size(log_file), 0u);
    EXPECT_FALSE(morvantix::is_debug_mode());
}

TEST_F(DebugLog, SwitchingOffWithTheLogRemovedSavesNothing)
{
    ASSERT_TRUE(call("set_debug_mode", { { "enabled", true } }).ok);
    // Removing the file while the mode is on leaves nothing to copy. The failure is only reported
    // on stderr; the command still succeeds, answers null for the name and turns the mode off.
    fs::remove(log_file);
    testing::internal::CaptureStderr();
    auto answer = call("set_debug_mode", { { "enabled", false } });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to save debug log: No debug log file exists\n");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (shell::Json { { "saved_filename", nullptr } }));
    EXPECT_FALSE(morvantix::is_debug_mode());
    EXPECT_TRUE(saved_copies().empty());
}

TEST_F(DebugLog, SwitchingOffWithoutTheConfiguredDownloadsFolderSavesNothing)
{
    auto const downloads = user_folders().downloads;
    // The folder comes back whatever happens: every test's set-up expects it.
    struct Restore {
        // The destructor also runs when an ASSERT leaves the test early. It removes first because
        // a plain file may be standing in the folder's place.
        fs::path folder;
        ~Restore()
        {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    } restore { downloads };
    struct Case {
        char const* name;
        // Run after the mode is on and the log has a line, so the folder disappears in the middle
        // of a session.
        std::function<void()> arrange;
    };
    Case const cases[] {
        { "removed", [&] { fs::remove_all(downloads); } },
        { "a file in its place", [&] {
             // The folder has to go first, as a file cannot be written over a directory.
             fs::remove_all(downloads);
             write_text(downloads, "not a folder");
         } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(call("set_debug_mode", { { "enabled", true } }).ok);
        morvantix::debug_log("PASTE", "kept in the log");
        auto const before = read_text(log_file);
        c.arrange();
        testing::internal::CaptureStderr();
        auto answer = call("set_debug_mode", { { "enabled", false } });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to save debug log: Could not find Downloads directory\n");
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, (shell::Json { { "saved_filename", nullptr } }));
        EXPECT_FALSE(morvantix::is_debug_mode());
        // When the copy cannot be saved the log keeps its content, so the session is not lost.
        // This differs from a successful switch-off, which empties it.
        EXPECT_EQ(read_text(log_file), before);
        EXPECT_EQ(morvantix::downloads_dir(), std::nullopt);
        // Puts the folder back for the next case; the Restore object acts only when the whole test
        // ends.
        fs::remove_all(downloads);
        fs::create_directories(downloads);
    }
}

TEST_F(DebugLog, SwitchingOffWhileOffSavesNothing)
{
    // The mode is already off, so the command must neither save a copy nor empty the file; both
    // happen only on the change from on to off.
    write_text(log_file, "kept\n");
    auto answer = call("set_debug_mode", { { "enabled", false } });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (shell::Json { { "saved_filename", nullptr } }));
    EXPECT_TRUE(saved_copies().empty());
    EXPECT_EQ(read_text(log_file), "kept\n");
}

TEST_F(DebugLog, SetDebugModeRefusesAMissingOrMistypedFlag)
{
    struct Case {
        shell::Json args;
        // Compared as a prefix. A missing key has its full message spelled out, while for a wrong
        // type only the part before the detail is fixed. The string "true" is not taken as a
        // boolean.
        std::string error_start;
    };
    Case const cases[] {
        { shell::Json::object(), "invalid args `enabled` for command `set_debug_mode`: command set_debug_mode missing required key enabled" },
        { { { "enabled", "true" } }, "invalid args `enabled` for command `set_debug_mode`: " },
    };
    for (auto const& c : cases) {
        auto answer = call("set_debug_mode", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.error_start)) << answer.value;
        EXPECT_FALSE(morvantix::is_debug_mode());
    }
}

TEST_F(DebugLog, ClearEmptiesTheLogAndNotesItWhileOn)
{
    struct Case {
        bool file_before;
        bool debug_on;
        // Three outcomes share this field: no value means no file, an empty string means an empty
        // file, and other text is what follows the stamp of the single line left.
        std::optional<std::string> after_stamp; // none: the file does not exist afterwards
    };
    Case const cases[] {
        { false, false, std::nullopt },
        { false, true, "[DEBUG] Debug log cleared\n" },
        { true, false, "" },
        { true, true, "[DEBUG] Debug log cleared\n" },
    };
    // Clearing does not create a file by itself: with no file and the mode off there is still none
    // afterwards. With the mode on, the note about clearing is written after the emptying, so it
    // is the only line, and it creates the file if needed.
    for (auto const& c : cases) {
        fs::remove(log_file);
        if (c.file_before)
            write_text(log_file, "old line\nanother\n");
        morvantix::store_debug_mode(c.debug_on);
        testing::internal::CaptureStdout();
        auto answer = call("clear_debug_log");
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);
        if (!c.after_stamp) {
            EXPECT_FALSE(fs::exists(log_file));
            continue;
        }
        auto written = read_text(log_file);
        if (c.after_stamp->empty()) {
            EXPECT_EQ(written, "");
            continue;
        }
        std::smatch stamp;
        ASSERT_TRUE(std::regex_search(written, stamp, k_stamp, std::regex_constants::match_continuous)) << written;
        EXPECT_EQ(written.substr(stamp.length()), *c.after_stamp);
    }
}

// A session left on for weeks: the log keeps its bound, this session's
// report at its head and the newest lines after it, and says what went.
TEST_F(DebugLog, TheLogKeepsItsBoundTheReportAndTheNewestLines)
{
    std::string const earlier = "a line of the last run\n";
    write_text(log_file, earlier);
    // On at start-up: this run's report follows what the last run left.
    write_text(data_dir / "settings.json", R"({"DEBUG_MODE_ENABLED": true})");
    morvantix::load_debug_mode(harness.app());
    // Loading the setting appends, so the report is what follows the earlier line. It is kept to
    // check later that trimming drops the earlier run's line but leaves this report at the head.
    auto report = read_text(log_file).substr(earlier.size());
    ASSERT_TRUE(report.ends_with("] [DEBUG] Debug mode enabled - system info logged\n")) << report;
    std::string const filler(64 * 1024, 'x');
    // Enough lines to write about twice the bound, so trimming must take place. With a bound of 8
    // MiB this is 2 * 8192 KiB / 64 KiB = 256 lines.
    constexpr int k_lines = int(2 * morvantix::k_log_bound_bytes / (64 * 1024));
    testing::internal::CaptureStdout();
    std::uintmax_t largest = 0;
    for (int n = 0; n < k_lines; ++n) {
        morvantix::debug_log("LLM_STREAM", "line " + std::to_string(n) + " " + filler);
        // Measured after each line, not just at the end, so the bound has to hold throughout the
        // session.
        largest = std::max(largest, fs::file_size(log_file));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_LE(largest, morvantix::k_log_bound_bytes);

    auto kept = read_text(log_file);
    ASSERT_TRUE(kept.starts_with(report)) << kept.substr(0, 300);
    auto lines = split_lines(kept.substr(report.size()));
    ASSERT_GE(lines.size(), 2u);
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(lines[0], stamp, k_stamp, std::regex_constants::match_continuous)) << lines[0];
    EXPECT_EQ(lines[0].substr(stamp.length()), "[DEBUG] Older lines removed: the log keeps at most 8 MiB");
    // The newest lines, whole and in order, up to the last one written.
    // (Read by hand: a pattern over a 64 KiB line is too deep for std::regex.)
    std::string const tag = "[LLM_STREAM] line ";
    // Negative means that no line has been seen yet: how many lines trimming drops is left open,
    // so the first kept number is accepted as it is.
    int next = -1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto const& line = lines[i];
        ASSERT_TRUE(std::regex_search(line, stamp, k_stamp, std::regex_constants::match_continuous)) << line.substr(0, 80);
        auto body = line.substr(stamp.length());
        ASSERT_TRUE(body.starts_with(tag)) << line.substr(0, 80);
        auto space = body.find(' ', tag.size());
        ASSERT_NE(space, std::string::npos) << line.substr(0, 80);
        EXPECT_EQ(body.substr(space + 1), filler) << line.substr(0, 80);
        int n = std::stoi(body.substr(tag.size(), space - tag.size()));
        // From the second kept line on, each number must be one more than the last, so a gap in
        // the middle fails even if both ends are right.
        EXPECT_TRUE(next < 0 || n == next) << n;
        next = n + 1;
    }
    // The last line written has number k_lines - 1, so next ends at k_lines only if the newest
    // line survived.
    EXPECT_EQ(next, k_lines);
    // Trimming may not cut too deep either: at least this much has to remain.
    EXPECT_GE(kept.size(), morvantix::k_log_keep_bytes);

    // A line larger than the bound is not kept; the report is.
    testing::internal::CaptureStdout();
    // The message alone fills the bound, so with its stamp and category it cannot fit.
    morvantix::debug_log("LLM_STREAM", std::string(morvantix::k_log_bound_bytes, 'y'));
    testing::internal::GetCapturedStdout();
    auto after = read_text(log_file);
    EXPECT_TRUE(after.starts_with(report));
    EXPECT_EQ(split_lines(after.substr(report.size())).size(), 1u);

    // The copy saved when debug mode goes off is the bounded log.
    auto answer = call("set_debug_mode", { { "enabled", false } });
    ASSERT_TRUE(answer.value.at("saved_filename").is_string()) << answer.value;
    EXPECT_EQ(read_text(user_folders().downloads / answer.value.at("saved_filename").get<std::string>()), after);
}

TEST_F(DebugLog, CommandsWithoutALogPath)
{
    // Undoes the path set by set-up. Clearing and reading then fail with an error, while asking
    // for the path succeeds and answers null.
    morvantix::set_log_path(std::nullopt);
    auto clear = call("clear_debug_log");
    EXPECT_FALSE(clear.ok);
    EXPECT_EQ(clear.value, "Log path not initialized");
    auto contents = call("get_debug_log_contents");
    EXPECT_FALSE(contents.ok);
    EXPECT_EQ(contents.value, "Log path not initialized");
    auto path = call("get_debug_log_path");
    EXPECT_TRUE(path.ok);
    EXPECT_EQ(path.value, nullptr);

    testing::internal::CaptureStderr();
    // Sets the flag alone, without a report or a file, so that the command sees a change from on
    // to off and tries to save.
    morvantix::store_debug_mode(true);
    auto off = call("set_debug_mode", { { "enabled", false } });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to save debug log: Log path not initialized\n");
    EXPECT_EQ(off.value, (shell::Json { { "saved_filename", nullptr } }));
}

TEST_F(DebugLog, PathAndContentsAnswers)
{
    // The path is answered although no log file exists at this point.
    auto path = call("get_debug_log_path");
    EXPECT_TRUE(path.ok);
    EXPECT_EQ(path.value, log_file.string());

    struct Case {
        // No value leaves the file out, which gives a successful hint text, whereas an empty file
        // gives an empty answer.
        std::optional<std::string> file;
        bool ok;
        std::string answer_start;
    };
    // The log must be valid UTF-8 to be returned: 0xFF occurs in no valid text, and 0xE2 0x82 is a
    // three-byte character cut after two. Opening a FIFO for reading can wait for a writer and
    // /dev/zero has no end, so both must be refused by file type instead of being read.
    Case const cases[] {
        { std::nullopt, true, "No debug log file exists yet. Enable debug mode and trigger the issue to generate logs." },
        { "", true, "" },
        { "[2025-01-01 10:00:00.000] [DEBUG] grün\n", true, "[2025-01-01 10:00:00.000] [DEBUG] grün\n" },
        { "bad \xff\xfe bytes\n", false, "Failed to read log file: " },
        { "cut \xE2\x82", false, "Failed to read log file: " },
        { std::string(k_fifo), false, "Failed to read log file: not a regular file" },
        { std::string(k_endless), false, "Failed to read log file: not a regular file" },
    };
    for (auto const& c : cases) {
        // For the link case this removes the link itself, not the device it points to.
        fs::remove(log_file);
        if (c.file)
            place(log_file, *c.file);
        auto answer = call("get_debug_log_contents");
        EXPECT_EQ(answer.ok, c.ok) << answer.value;
        ASSERT_TRUE(answer.value.is_string());
        // A successful answer is compared in full; for a failure only the start is fixed, as the
        // rest may carry detail.
        if (c.ok)
            EXPECT_EQ(answer.value, c.answer_start);
        else
            EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.answer_start)) << answer.value;
    }
}

TEST_F(DebugLog, StartUpAppliesOnlyAStoredJsonTrue)
{
    struct Case {
        std::optional<std::string> settings;
        bool on;
        std::string stderr_text;
    };
    // Only the JSON value true turns the mode on; the string "true", the number 1 and null do not.
    // A missing or damaged file counts as off without a message, while one that cannot be read is
    // off and reported on stderr.
    Case const cases[] {
        { std::nullopt, false, "" },
        { R"({"DEBUG_MODE_ENABLED": true})", true, "" },
        { R"({"DEBUG_MODE_ENABLED": "true"})", false, "" },
        { R"({"DEBUG_MODE_ENABLED": null})", false, "" },
        { R"({"DEBUG_MODE_ENABLED": 1})", false, "" },
        { R"({"SHOW_DIFF": true})", false, "" },
        // The store opens a damaged file as an empty document.
        { R"({"DEBUG_MODE_ENABLED": tru)", false, "" },
        { std::string(k_unreadable), false, "Failed to load debug mode setting: failed to read settings.json: Is a directory\n" },
        // Read without waiting for a writer, and never past what a store may hold.
        { std::string(k_fifo), false, "Failed to load debug mode setting: failed to read settings.json: not a regular file\n" },
        { std::string(k_endless), false, "Failed to load debug mode setting: failed to read settings.json: not a regular file\n" },
        { std::string(k_oversized), false, "Failed to load debug mode setting: failed to read settings.json: larger than 16 MiB\n" },
    };
    for (auto const& c : cases) {
        // An earlier case may have left the mode on, and the result must come from this case's
        // file alone.
        morvantix::store_debug_mode(false);
        // remove_all and not remove, because a case may have put a folder here; a missing path is
        // no error.
        fs::remove_all(data_dir / "settings.json");
        if (c.settings)
            place(data_dir / "settings.json", *c.settings);
        write_text(log_file, "left by the last run\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        morvantix::load_debug_mode(harness.app());
        auto errors = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        auto label = c.settings.value_or("<no settings.json>");
        EXPECT_EQ(morvantix::is_debug_mode(), c.on) << label;
        EXPECT_EQ(errors, c.stderr_text) << label;
        auto written = read_text(log_file);
        if (!c.on) {
            EXPECT_EQ(written, "left by the last run\n") << label;
            continue;
        }
        // The report follows what the last run left; the log is not emptied.
        EXPECT_TRUE(written.starts_with("left by the last run\n\n" + k_separator + "\n DEBUG SESSION STARTED: ")) << written;
        EXPECT_TRUE(written.ends_with("] [DEBUG] Debug mode enabled - system info logged\n")) << written;
    }
}

TEST_F(DebugLog, TheReportDescribesSettingsPathsAndPrompts)
{
    // The report picks known flags in its own order: the sound flag and the schema version do not
    // appear in the expected text, and SHOW_DIFF comes first although it is not first here.
    write_text(data_dir / "settings.json",
        R"({"SOUND_ENABLED": true, "DEBUG_MODE_ENABLED": true, "SHOW_DIFF": false, "BETA_CHANNEL_ENABLED": false, "schema_version": 1})");
    write_text(data_dir / "language.json", R"({"language": "de"})");
    write_text(data_dir / "global-shortcut.json", R"({"shortcut": "CommandOrControl+Shift+Space"})");
    // Rows are inserted out of order to show sorting by the order column. 'yes' stays text in the
    // INTEGER column, so p3 is left out: p4 becomes number 3 and the total is 3. The value 7
    // counts as true, a NULL shortcut prints as None and an empty one as nothing.
    run_sql(data_dir / "morvantix.db", std::string(k_prompts_table) + R"(
        INSERT INTO prompts (id, name, shortcut, use_selected_text, provider, model, "order") VALUES
            ('p2', 'Translate', NULL, 1, 'openrouter', 'openai/gpt-4o', 1),
            ('p1', 'Fix grammar', 'CommandOrControl+Shift+G', 0, 'openai', 'gpt-5-nano', 0),
            ('p3', 'Unreadable', 'Alt+U', 'yes', 'openai', 'gpt-5', 2),
            ('p4', 'Summarise "this"', '', 7, 'openai', 'gpt-5-mini', 3);)");

    morvantix::store_debug_mode(true);
    testing::internal::CaptureStdout();
    morvantix::log_system_info(harness.app());
    auto printed = testing::internal::GetCapturedStdout();
    auto lines = split_lines(read_text(log_file));

    // Guards the fixed index and back() below. The report opens with an empty line and a
    // separator, so the line with the start time is at index 2.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"( DEBUG SESSION STARTED: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << lines[2];
    // The time varies from run to run; once its form is checked it is replaced so that the whole
    // list can be compared.
    lines[2] = "<start>";
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\[[-0-9 :.]{23}\] \[DEBUG\] Debug mode enabled - system info logged)")))
        << lines.back();
    // Only the closing line goes to stdout; the block is for the file alone.
    EXPECT_EQ(printed, lines.back() + "\n");
    // The closing line carries a time stamp too and has been checked above, so it is left out of
    // the comparison.
    lines.pop_back();

    std::error_code error;
    // The report names the running program, which here is the test binary itself.
    auto executable = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error);
    // Compared as a whole, so order and empty lines count. Platform, architecture and version are
    // fixed text and fit only a Linux x86_64 build of that version. The model line joins provider
    // and model, which gives openrouter/openai/gpt-4o.
    std::vector<std::string> const expected {
        "",
        k_separator,
        "<start>",
        k_separator,
        "",
        "=== SYSTEM INFORMATION ===",
        "Platform: linux",
        "Architecture: x86_64",
        "App Version: 2.0.0",
        "",
        "=== SETTINGS ===",
        "SHOW_DIFF: false",
        "BETA_CHANNEL_ENABLED: false",
        "DEBUG_MODE_ENABLED: true",
        "",
        "=== LANGUAGE ===",
        "Language: \"de\"",
        "",
        "=== GLOBAL SHORTCUT ===",
        "Global Shortcut: \"CommandOrControl+Shift+Space\"",
        "",
        "=== PERMISSIONS ===",
        "Platform: Linux (no special permissions required)",
        "",
        "=== PATHS ===",
        "Executable: " + executable.string(),
        "App Data: " + data_dir.string(),
        "Logs: " + (data_dir / "logs").string(),
        "",
        "=== CONFIGURED PROMPTS ===",
        "  1. Fix grammar (ID: p1)",
        "     Shortcut: CommandOrControl+Shift+G",
        "     Use Selected Text: false",
        "     Model: openai/gpt-5-nano",
        "  2. Translate (ID: p2)",
        "     Shortcut: None",
        "     Use Selected Text: true",
        "     Model: openrouter/openai/gpt-4o",
        "  3. Summarise \"this\" (ID: p4)",
        "     Shortcut: ",
        "     Use Selected Text: true",
        "     Model: openai/gpt-5-mini",
        "",
        "Total Prompts: 3",
        "",
        k_separator,
        "",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(DebugLog, ReportSectionsLeaveOutWhatCannotBeRead)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::optional<std::string> database_sql; // none: no database file
        std::string heading;
        // Empty means that the heading is printed with nothing below it; section() returns its
        // marker if the heading is missing.
        std::vector<std::string> body;
    };
    // The cases separate states that look alike: a shortcut of null prints null, an absent key or
    // a damaged store prints "Not set", and an unreadable store prints nothing. Likewise a missing
    // database, a missing table and a table without usable rows each have their own result.
    Case const cases[] {
        { "shortcut key absent", { { "global-shortcut.json", "{}" } }, std::nullopt, "=== GLOBAL SHORTCUT ===", { "Global Shortcut: Not set" } },
        { "shortcut store missing", {}, std::nullopt, "=== GLOBAL SHORTCUT ===", { "Global Shortcut: Not set" } },
        { "shortcut null", { { "global-shortcut.json", R"({"shortcut": null})" } }, std::nullopt, "=== GLOBAL SHORTCUT ===", { "Global Shortcut: null" } },
        { "shortcut store damaged", { { "global-shortcut.json", "{\"shortcut\": " } }, std::nullopt, "=== GLOBAL SHORTCUT ===", { "Global Shortcut: Not set" } },
        { "shortcut store unreadable", { { "global-shortcut.json", std::string(k_unreadable) } }, std::nullopt, "=== GLOBAL SHORTCUT ===", {} },
        { "language store unreadable", { { "language.json", std::string(k_unreadable) } }, std::nullopt, "=== LANGUAGE ===", {} },
        { "settings without the flags", { { "settings.json", R"({"SOUND_ENABLED": false})" } }, std::nullopt, "=== SETTINGS ===", {} },
        { "settings damaged", { { "settings.json", "[1, 2" } }, std::nullopt, "=== SETTINGS ===", {} },
        { "settings unreadable", { { "settings.json", std::string(k_unreadable) } }, std::nullopt, "=== SETTINGS ===", {} },
        { "settings escapes", { { "settings.json", R"({"STREAMING_ENABLED": "a\"b"})" } }, std::nullopt, "=== SETTINGS ===", { R"(STREAMING_ENABLED: "a\"b")" } },
        { "language absent", { { "language.json", "{}" } }, std::nullopt, "=== LANGUAGE ===", {} },
        { "no database", {}, std::nullopt, "=== CONFIGURED PROMPTS ===", { "  Database not found" } },
        { "no prompts table", {}, "CREATE TABLE other (x INTEGER);", "=== CONFIGURED PROMPTS ===", {} },
        { "no prompts", {}, k_prompts_table, "=== CONFIGURED PROMPTS ===", { "  No prompts configured" } },
        { "only unreadable rows", {}, std::string(k_prompts_table) + "INSERT INTO prompts (id, name, use_selected_text) VALUES ('a', 'A', 'no');",
            "=== CONFIGURED PROMPTS ===", { "  No prompts configured" } },
    };
    morvantix::store_debug_mode(true);
    for (auto const& c : cases) {
        // Files of the previous case would leak into this one. The log goes too, because reports
        // are appended and section() finds the first matching heading, which would belong to an
        // older report.
        for (auto name : { "settings.json", "language.json", "global-shortcut.json", "morvantix.db", "debug.log" })
            fs::remove_all(data_dir / name);
        for (auto const& [name, content] : c.files)
            place(data_dir / name, content);
        if (c.database_sql)
            run_sql(data_dir / "morvantix.db", *c.database_sql);
        testing::internal::CaptureStdout();
        morvantix::log_system_info(harness.app());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(section(read_text(log_file), c.heading), c.body) << c.name;
    }
}

TEST_F(DebugLog, ShortReportNamesThePermissionAndTheDataFolderOnly)
{
    auto answer = call("get_system_debug_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "Accessibility Permission: Granted\nApp Data Directory: " + data_dir.string() + "\n");
    // The short report is only returned to the caller; asking for it does not create a log.
    EXPECT_FALSE(fs::exists(log_file));
}

TEST_F(DebugLog, NoKeyOrKeyCarryingArgumentReachesTheLog)
{
    std::string const key = "sk-proj-Zq8v1T3xK9mB2nR7wY4cL6pH0sD5fJ";
    // The raw string is closed around the key and opened again, which yields valid JSON with the
    // key as a stored setting. Switching on then writes the settings section from this file.
    write_text(data_dir / "settings.json", R"({"DEBUG_MODE_ENABLED": true, "OPENAI_API_KEY": ")" + key + R"("})");
    testing::internal::CaptureStdout();
    // The additional argument is one the command does not read; it must be ignored without an
    // error and without being logged.
    ASSERT_TRUE(call("set_debug_mode", { { "enabled", true }, { "apiKey", key } }).ok);

    // Argument keys a command does not read never reach the line.
    ASSERT_TRUE(call("write_frontend_log", { { "category", "LLM" }, { "message", "request sent" }, { "apiKey", key } }).ok);
    // Credentials a caller lets slip into a message are hidden.
    std::string const slips[] {
        "Authorization: Bearer " + key,
        R"(args {"provider":"openai","apiKey":")" + key + R"(","model":"gpt-5"})",
        "curl -H 'authorization: Bearer opaque-token-123' https://api.openai.com",
        "key was " + key + ", retrying",
        "api_key=" + key,
    };
    for (auto const& message : slips)
        morvantix::debug_log("LLM_STREAM", message);
    auto printed = testing::internal::GetCapturedStdout();
    auto written = read_text(log_file);

    // Stdout and the file are checked separately, since hiding a credential in one would not prove
    // it for the other.
    for (auto const& text : { printed, written }) {
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        // A piece from inside the key catches masking that hides only its ends.
        EXPECT_EQ(text.find("Zq8v1T3x"), std::string::npos) << text;
        // This token lacks the form of the key above, so it has to be recognised by the header in
        // front of it.
        EXPECT_EQ(text.find("opaque-token-123"), std::string::npos) << text;
        EXPECT_EQ(text.find("OPENAI_API_KEY"), std::string::npos) << text;
        EXPECT_EQ(text.find("apiKey\":\"sk"), std::string::npos) << text;
    }
    // The checks from here on show that the lines were written and that just the credential was
    // replaced, with the text around it and the JSON structure intact.
    EXPECT_NE(written.find("] [TS:LLM] request sent\n"), std::string::npos) << written;
    EXPECT_NE(written.find("] [LLM_STREAM] key was [REDACTED], retrying\n"), std::string::npos) << written;
    EXPECT_NE(written.find(R"(] [LLM_STREAM] args {"provider":"openai","apiKey":"[REDACTED]","model":"gpt-5"})"), std::string::npos) << written;

    ASSERT_TRUE(call("set_debug_mode", { { "enabled", false } }).ok);
    for (auto const& copy : saved_copies())
        EXPECT_EQ(read_text(copy).find(key), std::string::npos);
}

} // namespace
