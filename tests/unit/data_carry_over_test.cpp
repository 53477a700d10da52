/*
 * Checks how a former product's data folder is carried over into the current one, first as a step
 * at start-up and then as commands called through a test harness. The start-up step copies only
 * when there is no data folder yet or a mark says that the last start copied nothing; the command
 * also copies into an existing folder, but never over a file. Most tests lay out the two folders,
 * run one step and compare its result, its printed lines and the files left behind. Small SQLite
 * databases with one row show which source a copy came from.
 */
#include "support/files.hpp"
#include "support/harness.hpp"

#include <data_migration/carry_over.hpp>
#include <app/dispatcher.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using shell::Json;

namespace {

using test_support::capture;
using test_support::lines;
using test_support::Output;
using test_support::read_text;
using test_support::write_text;

// Bare names without their folder, so a comparison with the expected set shows missing and stray
// entries alike. A folder that does not exist makes the iterator throw, which fails the test.
std::set<std::string> names_in(fs::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// ASSERT needs a function that returns void, and it leaves only this helper: the calling test is
// marked as failed but goes on.
void exec(sqlite3* db, char const* sql)
{
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

// A database whose one row tells where it came from.
void write_database(fs::path const& path, std::string const& marker)
{
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The path must not hold this table yet, or the statement fails and the test with it.
    exec(db, "CREATE TABLE origin (marker TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO origin VALUES (?1)", -1, &insert, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and -1 lets it find the end by
    // the closing zero.
    sqlite3_bind_text(insert, 1, marker.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // The statement goes before the connection, because sqlite3_close refuses to close while one
    // is still open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Gives "<unreadable>" for a file that cannot be opened, is no database or has no origin row, so
// callers can compare without checking first. The file is opened read-only, so looking for a
// missing one does not create it.
std::string database_marker(fs::path const& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    std::string marker = "<unreadable>";
    if (sqlite3_prepare_v2(db, "SELECT marker FROM origin", -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        marker = reinterpret_cast<char const*>(sqlite3_column_text(query, 0));
    // In the failing cases the statement is null, which sqlite3_finalize accepts as nothing to do.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return marker;
}

// The harness dispatches through this short table, so only the commands under test can be called,
// under these names.
constexpr morvantix::CommandEntry k_table[] {
    { "check_migration_needed", morvantix::Runs::Task, morvantix::check_migration_needed },
    { "perform_data_migration", morvantix::Runs::Task, morvantix::perform_data_migration },
    { "skip_migration", morvantix::Runs::Task, morvantix::skip_migration },
};

class CarryOver : public ::testing::Test {
protected:
    // Ends the app while its folders and environment are still in place. gtest calls this before
    // it destroys the fixture.
    void TearDown() override { m_harness.reset(); }

    // former() is the folder copied from and data() the one copied to. Both are only paths: a test
    // begins with neither folder there, and several tests rely on that.
    fs::path former() const { return m_dirs.former_folder(); }
    fs::path data() const { return m_dirs.folder(); }

    // Made on the first call, so a test of the start-up step alone never starts an app. Later
    // calls in the same test share the one harness.
    test_support::Harness& harness()
    {
        if (!m_harness)
            m_harness.emplace([](shell::Builder& builder) {
                builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_table, app, call); });
            });
        return *m_harness;
    }

    // Sends a command from the window main and captures what it prints. The printed text is
    // dropped unless the caller passes a place for it.
    test_support::CallResult call(std::string const& command, Output* output = nullptr)
    {
        // Fetched before the capture begins, so what starting the app may print is not taken for
        // the command's output.
        auto& h = harness();
        test_support::CallResult result;
        auto printed = capture([&] { result = h.call("main", command); });
        if (output)
            *output = printed;
        return result;
    }

    // Reads the file on disk and not the store's view of it, so it shows what was really saved.
    // Text that is not JSON throws and fails the test.
    Json status_file() const { return Json::parse(read_text(data() / "migration-status.json")); }

private:
    // A missing HOME is kept as nullopt, apart from one that is set to an empty text.
    static std::optional<std::string> current_home()
    {
        char const* home = std::getenv("HOME");
        return home ? std::optional<std::string>(home) : std::nullopt;
    }

    // Some tests move HOME and XDG_DATA_HOME away; both come back afterwards.
    test_support::DataHome m_dirs { "morvantix-carry-" };
    // Passes the value that HOME already has, so nothing changes now; the guard matters at the end
    // of the test.
    test_support::ScopedEnv m_keep_home { "HOME", current_home() };
    // Declared last and so destroyed first, before the environment guard and the folders.
    std::optional<test_support::Harness> m_harness;
};

// --- the start-up step ---

TEST_F(CarryOver, StartUpCopiesTheTableAndTheLaterDatabaseWins)
{
    // Both former databases have the same destination, morvantix.db. They are copied in the
    // table's order, so the second replaces the first.
    write_database(former() / "pellquist.db", "former pellquist.db");
    write_database(former() / "morvantix.db", "former morvantix.db");
    std::string const settings = R"({"language":"de"})";
    write_text(former() / "settings.json", settings);
    // This file and the next two must stay behind, which the list of names in the new folder
    // checks below.
    write_text(former() / "debug.log", "not carried over");
    write_text(former() / "loading-color.json", "{}");
    write_text(former() / "pellquist.db-journal", "");

    bool copied = false;
    auto output = capture([&] { copied = morvantix::run_early_migration(); });
    EXPECT_TRUE(copied);
    // The whole output in its order. The size given for settings.json is its 17 bytes as copied,
    // before the reset adds the onboarding object. The total counts copies: three were made,
    // though two files remain because the databases share a name.
    EXPECT_EQ(output.out, lines({
                              "=== Checking for early migration ===",
                              "Old dir: " + former().string(),
                              "New dir: " + data().string(),
                              "=== Performing early migration ===",
                              "Migrated: pellquist.db (" + std::to_string(fs::file_size(former() / "pellquist.db")) + " bytes)",
                              "Migrated: morvantix.db (" + std::to_string(fs::file_size(former() / "morvantix.db")) + " bytes)",
                              "Migrated: settings.json (" + std::to_string(settings.size()) + " bytes)",
                              "Reset onboarding in migrated settings.json",
                              "=== Early migration complete: 3 files migrated ===",
                          }));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(database_marker(data() / "morvantix.db"), "former morvantix.db");
    EXPECT_EQ(names_in(data()), (std::set<std::string> { "morvantix.db", "settings.json" }));
    // The former folder is copied, not moved: its database must still be readable and unchanged.
    EXPECT_EQ(database_marker(former() / "pellquist.db"), "former pellquist.db");
}

TEST_F(CarryOver, StartUpStopsEarly)
{
    struct Case {
        char const* name;
        std::vector<std::string> former_files; // empty with no folder: no former folder
        bool former_folder;
        bool data_folder;
        std::string last_line;
    };
    // Without a mark from a failed start, the mere existence of the data folder ends the step,
    // even when it is empty. The three lesser files do not count as significant, while other tests
    // here show that a database or settings.json alone does.
    Case const cases[] {
        { "no former folder", {}, false, false, "Old directory does not exist, no migration needed" },
        { "data folder exists, even empty", { "pellquist.db", "settings.json" }, true, true,
            "New directory already exists, skipping migration to protect existing data" },
        { "only lesser files", { "theme.json", "prompts.json", "language.json" }, true, false,
            "Old directory has no significant data to migrate" },
        { "empty former folder", {}, true, false, "Old directory has no significant data to migrate" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(former());
        fs::remove_all(data());
        if (c.former_folder)
            fs::create_directories(former());
        for (auto const& name : c.former_files)
            write_text(former() / name, "{}");
        if (c.data_folder)
            fs::create_directories(data());

        // Begins as true, so the false expected below can only have come from the call.
        bool copied = true;
        auto output = capture([&] { copied = morvantix::run_early_migration(); });
        EXPECT_FALSE(copied);
        EXPECT_EQ(output.out, lines({
                                  "=== Checking for early migration ===",
                                  "Old dir: " + former().string(),
                                  "New dir: " + data().string(),
                                  c.last_line,
                              }));
        EXPECT_EQ(output.err, "");
        // A step that stops must not create the folder, or the next start would take it for
        // existing data.
        EXPECT_EQ(fs::exists(data()), c.data_folder);
        if (c.data_folder) {
            EXPECT_TRUE(fs::is_empty(data()));
        }
    }
}

TEST_F(CarryOver, WithoutAKnownFolderNothingIsLookedAt)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    bool copied = true;
    auto output = capture([&] { copied = morvantix::run_early_migration(); });
    EXPECT_FALSE(copied);
    // No folder lines are printed, since the step stops before it has a path to show.
    EXPECT_EQ(output.out, lines({ "=== Checking for early migration ===", "Could not determine old data directory" }));
}

TEST_F(CarryOver, HomeStandsInForAnUnsetDataHome)
{
    ::unsetenv("XDG_DATA_HOME");
    // This folder is never created, because only the printed paths matter here. With no former
    // folder in it the step stops right after printing them.
    auto home = data().parent_path() / "home";
    ::setenv("HOME", home.c_str(), 1);
    auto output = capture([] { morvantix::run_early_migration(); });
    // The XDG Base Directory Specification gives this as the default when XDG_DATA_HOME is unset.
    auto share = home / ".local" / "share";
    // The line feeds around the text make it match a whole line and not part of a longer path.
    EXPECT_NE(output.out.find("\nOld dir: " + (share / "com.quendarro.pellquist").string() + "\n"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("\nNew dir: " + (share / "com.quendarro.morvantix").string() + "\n"), std::string::npos);
}

TEST_F(CarryOver, OnboardingIsResetInACopiedSettingsObject)
{
    struct Case {
        std::string former_settings;
        std::string expected;
        bool reset;
    };
    // A rewritten file has its keys in byte order at each level, so Alpha comes before _x and
    // onboarding, with two spaces of indent and no final line feed. An object is reset even if
    // onboarding was missing or a text. An array, a bare text, broken JSON and an empty file are
    // copied byte for byte, without the reset line.
    Case const cases[] {
        { R"({"onboarding":{"completed":true,"currentStep":"complete"},"zeta":[1,{"b":2,"a":[]}],"Alpha":{},"_x":null,"schema_version":1})",
            "{\n"
            "  \"Alpha\": {},\n"
            "  \"_x\": null,\n"
            "  \"onboarding\": {\n"
            "    \"completed\": false,\n"
            "    \"currentStep\": \"welcome\"\n"
            "  },\n"
            "  \"schema_version\": 1,\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ]\n"
            "}",
            true },
        { R"({})", "{\n  \"onboarding\": {\n    \"completed\": false,\n    \"currentStep\": \"welcome\"\n  }\n}", true },
        { R"({"onboarding":"done","name":"Grüße"})",
            "{\n  \"name\": \"Grüße\",\n  \"onboarding\": {\n    \"completed\": false,\n    \"currentStep\": \"welcome\"\n  }\n}", true },
        { R"([{"onboarding":{"completed":true}}])", R"([{"onboarding":{"completed":true}}])", false },
        { R"({"onboarding": )", R"({"onboarding": )", false },
        { "\"text\"", "\"text\"", false },
        { "", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.former_settings);
        fs::remove_all(former());
        fs::remove_all(data());
        write_text(former() / "settings.json", c.former_settings);

        auto output = capture([] { morvantix::run_early_migration(); });
        EXPECT_EQ(read_text(data() / "settings.json"), c.expected);
        EXPECT_EQ(output.out.find("Reset onboarding in migrated settings.json\n") != std::string::npos, c.reset);
        // Settings that cannot be reset are not reported as a failure.
        EXPECT_EQ(output.err, "");
        // Only the copy is rewritten; the former file must keep its bytes.
        EXPECT_EQ(read_text(former() / "settings.json"), c.former_settings);
    }
}

// The store's depth bound: a deeper file is damaged and left as it was. Half
// a million levels once overflowed the stack while the file was written out.
TEST_F(CarryOver, OnboardingIsResetOnlyInASettingsObjectWithinTheDepthBound)
{
    auto nested = [](std::size_t depth) {
        // The object is the first level, the arrays inside it the others.
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Case {
        std::size_t depth;
        bool reset;
    };
    // 256 is the deepest level still reset and 257 the first that is not: nested(256) is one
    // object with 255 arrays inside it.
    for (auto const& c : { Case { 256, true }, Case { 257, false }, Case { 500'000, false } }) {
        SCOPED_TRACE(c.depth);
        fs::remove_all(former());
        fs::remove_all(data());
        auto const text = nested(c.depth);
        write_text(former() / "settings.json", text);

        auto output = capture([] { morvantix::run_early_migration(); });
        auto const carried = read_text(data() / "settings.json");
        EXPECT_EQ(output.out.find("Reset onboarding in migrated settings.json\n") != std::string::npos, c.reset);
        EXPECT_EQ(output.err, "");
        if (c.reset) {
            auto document = Json::parse(carried);
            EXPECT_EQ(document["onboarding"], Json::parse(R"({"completed": false, "currentStep": "welcome"})"));
            // What else the object held must survive the rewriting, down to the innermost array.
            EXPECT_EQ(document["a"], Json::parse(text)["a"]);
        } else {
            // Compared as a plain truth value, since EXPECT_EQ would print both texts on a
            // failure, about a million characters each for the deepest case.
            EXPECT_TRUE(carried == text) << "the file changed";
        }
    }
}

TEST_F(CarryOver, StartUpCopiesWriteAheadLogContent)
{
    // The former product stopped before checkpointing: the row lives only in the log.
    auto scratch = data().parent_path() / "scratch";
    fs::create_directories(scratch);
    sqlite3* writer = nullptr;
    sqlite3_open((scratch / "live.db").c_str(), &writer);
    // In this mode new content goes to live.db-wal and reaches the main file only at a checkpoint.
    // The next line turns the automatic checkpoints off.
    exec(writer, "PRAGMA journal_mode = WAL");
    exec(writer, "PRAGMA wal_autocheckpoint = 0");
    exec(writer, "CREATE TABLE origin (marker TEXT)");
    exec(writer, "INSERT INTO origin VALUES ('from the log')");
    fs::create_directories(former());
    // Both files are copied while the writer is still open, because closing the last connection
    // would move the log into the database and delete it.
    fs::copy_file(scratch / "live.db", former() / "pellquist.db");
    fs::copy_file(scratch / "live.db-wal", former() / "pellquist.db-wal");
    sqlite3_close(writer);
    // Proves the set-up: without its log the database has no readable row, so carrying over the
    // main file alone would lose the content.
    fs::copy_file(former() / "pellquist.db", scratch / "alone.db");
    ASSERT_EQ(database_marker(scratch / "alone.db"), "<unreadable>");

    bool copied = false;
    auto output = capture([&] { copied = morvantix::run_early_migration(); });
    EXPECT_TRUE(copied) << output.err;
    // The log's content has been taken into the copy, so one file arrives with no log beside it.
    EXPECT_EQ(names_in(data()), std::set<std::string> { "morvantix.db" });
    // Reading the former database must leave it as found: its log is still there, and no
    // shared-memory file has been added.
    EXPECT_EQ(names_in(former()), (std::set<std::string> { "pellquist.db", "pellquist.db-wal" }));
    EXPECT_EQ(database_marker(data() / "morvantix.db"), "from the log");
}

TEST_F(CarryOver, FailedCopiesAtStartUp)
{
    struct Case {
        char const* name;
        bool settings_copyable;
        bool expected;
    };
    Case const cases[] {
        { "one of two fails", true, true },
        { "every copy fails", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(former());
        fs::remove_all(data());
        // A folder where a file is expected cannot be copied.
        fs::create_directories(former() / "pellquist.db");
        if (c.settings_copyable)
            write_text(former() / "settings.json", "{}");
        else
            fs::create_directories(former() / "settings.json");

        // Begins as the opposite of the expected result, so a call that does not set it cannot
        // pass.
        bool copied = !c.expected;
        auto output = capture([&] { copied = morvantix::run_early_migration(); });
        EXPECT_EQ(copied, c.expected);
        // The database comes first in the table and fails in both rows. The step must still go on
        // to settings.json, which either arrives or adds its own error line.
        EXPECT_EQ(output.err.rfind("Failed to copy pellquist.db: ", 0), 0u) << output.err;
        EXPECT_EQ(output.err.find("Failed to copy settings.json: ") != std::string::npos, !c.settings_copyable);
        EXPECT_NE(output.out.find("=== Early migration complete: " + std::to_string(c.settings_copyable ? 1 : 0) + " files migrated ===\n"),
            std::string::npos);
        // A start that copied nothing marks its folder, so the next start tries again.
        EXPECT_EQ(names_in(data()), std::set<std::string> { c.expected ? "settings.json" : ".carry-over-pending" });
    }
}

// The folder that the services fill after a carry-over that copied nothing
// does not stop the next start from trying again; once it copies, the mark
// is gone and the folder is protected as usual.
TEST_F(CarryOver, AStartThatCopiedNothingIsTriedAgain)
{
    // A folder under this name cannot be copied, so the first run copies nothing and leaves its
    // mark.
    fs::create_directories(former() / "settings.json");
    capture([] { morvantix::run_early_migration(); });
    // What the rest of that start made: a database with a log left open, and settings.
    write_database(data() / "morvantix.db", "made by the failed start");
    // This log belongs to the database about to be replaced. It must not remain beside the new
    // one, and the list of names below leaves no place for it.
    write_text(data() / "morvantix.db-wal", "not this database's log");
    write_text(data() / "settings.json", R"({"schema_version": 1})");

    fs::remove(former() / "settings.json");
    write_text(former() / "settings.json", R"({"language": "de"})");
    write_database(former() / "pellquist.db", "former pellquist.db");
    bool copied = false;
    auto output = capture([&] { copied = morvantix::run_early_migration(); });
    EXPECT_TRUE(copied);
    EXPECT_NE(output.out.find("\nThe last start copied nothing; trying again\n=== Performing early migration ===\n"), std::string::npos)
        << output.out;
    EXPECT_EQ(output.err, "");
    // The mark and the old log are both gone, leaving just the two carried files.
    EXPECT_EQ(names_in(data()), (std::set<std::string> { "morvantix.db", "settings.json" }));
    EXPECT_EQ(database_marker(data() / "morvantix.db"), "former pellquist.db");
    // The settings made by the failed start are replaced and not merged: schema_version is gone,
    // and the former language is there with the reset onboarding.
    EXPECT_EQ(Json::parse(read_text(data() / "settings.json")),
        Json::parse(R"({"language": "de", "onboarding": {"completed": false, "currentStep": "welcome"}})"));

    // With the mark removed, a third start stops at the existing folder like any other.
    auto later = capture([] { morvantix::run_early_migration(); });
    EXPECT_NE(later.out.find("New directory already exists, skipping migration to protect existing data"), std::string::npos) << later.out;
}

// A retry never replaces what the user made since: a prompt or a run in the
// new database ends the retries, and an unreadable database counts as theirs.
TEST_F(CarryOver, WorkDoneSinceTheFailedStartEndsTheRetries)
{
    struct Case {
        char const* name;
        char const* sql;
    };
    // A row in either table is enough to count as the user's work: in the second case prompts
    // exists but is empty. A null sql stands for a file that is not a database at all.
    Case const cases[] {
        { "a prompt", "CREATE TABLE prompts (id TEXT); INSERT INTO prompts VALUES ('p1');" },
        { "a run", "CREATE TABLE prompts (id TEXT); CREATE TABLE prompt_runs (id TEXT); INSERT INTO prompt_runs VALUES ('r1');" },
        { "not a database", nullptr },
    };
    for (auto const& c : cases) {
        fs::remove_all(data());
        fs::remove_all(former());
        fs::create_directories(former() / "settings.json");
        capture([] { morvantix::run_early_migration(); });
        ASSERT_TRUE(fs::exists(data() / ".carry-over-pending")) << c.name;
        if (c.sql) {
            sqlite3* db = nullptr;
            sqlite3_open((data() / "morvantix.db").c_str(), &db);
            exec(db, c.sql);
            sqlite3_close(db);
        } else {
            write_text(data() / "morvantix.db", "not a database");
        }
        // From here on the former folder could be copied without trouble, so only the content of
        // the new database can hold the retry back.
        fs::remove(former() / "settings.json");
        write_database(former() / "pellquist.db", "former pellquist.db");

        bool copied = true;
        auto output = capture([&] { copied = morvantix::run_early_migration(); });
        EXPECT_FALSE(copied) << c.name;
        EXPECT_NE(output.out.find("New directory already exists, skipping migration to protect existing data"), std::string::npos)
            << c.name << ": " << output.out;
        // The mark is removed along with the refusal, so later starts do not weigh the question
        // again.
        EXPECT_FALSE(fs::exists(data() / ".carry-over-pending")) << c.name;
        EXPECT_NE(database_marker(data() / "morvantix.db"), "former pellquist.db") << c.name;
    }
}

TEST_F(CarryOver, ADecisionOnRequestEndsTheRetries)
{
    fs::create_directories(former() / "settings.json");
    capture([] { morvantix::run_early_migration(); });
    ASSERT_TRUE(fs::exists(data() / ".carry-over-pending"));
    // Skipping has to clear the mark itself, because the former settings.json still cannot be
    // copied and the next start would otherwise try again. The data folder stays, so that start
    // takes the usual way out.
    ASSERT_TRUE(call("skip_migration").ok);
    EXPECT_FALSE(fs::exists(data() / ".carry-over-pending"));
    auto later = capture([] { morvantix::run_early_migration(); });
    EXPECT_NE(later.out.find("New directory already exists, skipping migration to protect existing data"), std::string::npos) << later.out;
}

// --- the commands ---

TEST_F(CarryOver, CheckReportsWhatTheFormerFolderHolds)
{
    struct Case {
        char const* name;
        std::optional<std::vector<std::string>> former_files; // none: no former folder
        std::optional<std::string> status;                    // migration-status.json
        Json expected;
    };
    auto dir = Json(former().string());
    // Here theme.json alone is enough to ask for a carry-over, though the start-up step passes
    // over it. Once marked complete, the answer leaves the former folder out: old_data_exists is
    // false and the path null even if files are there. Only a real true counts as the mark, so the
    // text "true", false and a broken file all leave the carry-over needed.
    Case const cases[] {
        { "no former folder", std::nullopt, std::nullopt,
            { { "migration_needed", false }, { "old_data_exists", false }, { "already_migrated", false }, { "old_data_dir", nullptr } } },
        { "nothing of the table", std::vector<std::string> { "debug.log" }, std::nullopt,
            { { "migration_needed", false }, { "old_data_exists", false }, { "already_migrated", false }, { "old_data_dir", dir } } },
        { "only theme.json", std::vector<std::string> { "theme.json" }, std::nullopt,
            { { "migration_needed", true }, { "old_data_exists", true }, { "already_migrated", false }, { "old_data_dir", dir } } },
        { "marked complete", std::vector<std::string> { "pellquist.db", "settings.json" }, R"({"migration_complete": true})",
            { { "migration_needed", false }, { "old_data_exists", false }, { "already_migrated", true }, { "old_data_dir", nullptr } } },
        { "marked complete without a former folder", std::nullopt, R"({"migration_complete": true})",
            { { "migration_needed", false }, { "old_data_exists", false }, { "already_migrated", true }, { "old_data_dir", nullptr } } },
        { "marked with a text", std::vector<std::string> { "settings.json" }, R"({"migration_complete": "true"})",
            { { "migration_needed", true }, { "old_data_exists", true }, { "already_migrated", false }, { "old_data_dir", dir } } },
        { "marked false", std::vector<std::string> { "settings.json" }, R"({"migration_complete": false})",
            { { "migration_needed", true }, { "old_data_exists", true }, { "already_migrated", false }, { "old_data_dir", dir } } },
        { "status not JSON", std::vector<std::string> { "settings.json" }, "{",
            { { "migration_needed", true }, { "old_data_exists", true }, { "already_migrated", false }, { "old_data_dir", dir } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(former());
        fs::remove_all(data());
        // No value means that the folder itself is missing, while a list means that it exists with
        // the named files.
        if (c.former_files) {
            fs::create_directories(former());
            for (auto const& name : *c.former_files)
                write_text(former() / name, "{}");
        }
        if (c.status)
            write_text(data() / "migration-status.json", *c.status);

        Output output;
        // All rows go through one running app while the folders change underneath, so a status
        // read for an earlier row must not be used again.
        auto result = call("check_migration_needed", &output);
        ASSERT_TRUE(result.ok) << result.value;
        EXPECT_EQ(result.value, c.expected);
        // As the page reads it: the members in their order.
        EXPECT_TRUE(std::regex_match(result.value.dump(),
            std::regex(R"(\{"migration_needed":(true|false),"old_data_exists":(true|false),"already_migrated":(true|false),"old_data_dir":(null|"[^"]*")\})")))
            << result.value.dump();
        EXPECT_EQ(output.out, "");
        // Only the store service speaks, when it moves a damaged status file aside.
        EXPECT_EQ(output.err.empty(), c.status != "{") << output.err;
    }
}

TEST_F(CarryOver, PerformWithNothingToCopyPrintsEveryStep)
{
    // An empty former folder is enough for the command to run through its whole table.
    fs::create_directories(former());
    std::vector<std::string> expected {
        "=== Starting data migration ===",
        "Old data directory: " + former().string(),
        "New data directory: " + data().string(),
        "Created new data directory (or it already exists)",
        "Files in old directory:",
    };
    // Taken from the program's own table, so the expected lines follow when an entry is added or
    // moved.
    for (auto const& entry : morvantix::FILES_TO_MIGRATE) {
        expected.push_back("Checking: " + (former() / entry.source).string() + " -> " + (data() / entry.destination).string());
        expected.push_back("  Source does not exist, skipping");
    }
    for (auto const& line : { "Migration summary:", "  Files migrated: []", "  Files skipped: []", "  Errors: []",
             "Verifying new directory contents:" })
        expected.push_back(line);
    // The command writes its status file before it lists the new folder, so the file shows up even
    // when nothing was copied.
    expected.push_back("  - " + (data() / "migration-status.json").string());
    expected.push_back("=== Migration complete, success: true ===");

    Output output;
    auto result = call("perform_data_migration", &output);
    ASSERT_TRUE(result.ok) << result.value;
    // Having nothing to copy counts as success, because there were no errors either. Comparing the
    // dumped text also checks the order of the members.
    EXPECT_EQ(result.value.dump(), R"({"success":true,"files_migrated":[],"files_skipped":[],"errors":[]})");
    EXPECT_EQ(output.out, lines(expected));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(status_file()["migration_complete"], true);
    EXPECT_EQ(status_file()["was_skipped"], false);
}

TEST_F(CarryOver, PerformNeverOverwritesAndNamesTheSource)
{
    // Here the first database wins, the reverse of the start-up step: pellquist.db takes the name
    // morvantix.db, and the second entry then finds its destination occupied.
    write_database(former() / "pellquist.db", "former pellquist.db");
    write_database(former() / "morvantix.db", "former morvantix.db");
    write_text(former() / "prompts.json", R"({"prompts": []})");
    write_text(former() / "theme.json", R"({"theme": "dark"})");
    write_text(data() / "theme.json", R"({"theme": "light"})");

    Output output;
    auto result = call("perform_data_migration", &output);
    ASSERT_TRUE(result.ok) << result.value;
    // A skipped file is listed under its source name. The raw text needs the delimiter j because
    // it contains a closing bracket followed by a quote, which would end a plain raw literal.
    EXPECT_EQ(result.value, Json::parse(R"j({"success": true,
        "files_migrated": ["pellquist.db", "prompts.json"],
        "files_skipped": ["morvantix.db (destination exists)", "theme.json (destination exists)"],
        "errors": []})j"));
    EXPECT_EQ(database_marker(data() / "morvantix.db"), "former pellquist.db");
    EXPECT_EQ(read_text(data() / "theme.json"), R"({"theme": "light"})");
    EXPECT_EQ(read_text(data() / "prompts.json"), R"({"prompts": []})");

    // Finds a whole line anywhere but at the very start of the output, because a line feed must
    // come before it.
    auto has = [&](std::string const& line) { return output.out.find("\n" + line + "\n") != std::string::npos; };
    EXPECT_TRUE(has("  SUCCESS: Copied " + std::to_string(fs::file_size(former() / "pellquist.db")) + " bytes"));
    // 15 bytes is the length of the prompts.json text written above.
    EXPECT_TRUE(has("  SUCCESS: Copied 15 bytes"));
    EXPECT_TRUE(has("  Destination already exists, skipping"));
    EXPECT_TRUE(has("  Files migrated: [\"pellquist.db\", \"prompts.json\"]"));
    EXPECT_TRUE(has("  Files skipped: [\"morvantix.db (destination exists)\", \"theme.json (destination exists)\"]"));
    EXPECT_TRUE(has("  - " + (former() / "theme.json").string()));
    EXPECT_TRUE(has("  - " + (data() / "prompts.json").string()));
}

TEST_F(CarryOver, AnExistingDatabaseSkipsBothDatabaseEntries)
{
    write_database(former() / "pellquist.db", "former pellquist.db");
    write_database(former() / "morvantix.db", "former morvantix.db");
    write_database(data() / "morvantix.db", "ours");

    auto result = call("perform_data_migration");
    ASSERT_TRUE(result.ok);
    // Both entries are checked against the destination they share, so a database that is already
    // there turns both away, each under its own source name.
    EXPECT_EQ(result.value["files_skipped"], Json::parse(R"j(["pellquist.db (destination exists)", "morvantix.db (destination exists)"])j"));
    EXPECT_EQ(result.value["files_migrated"], Json::array());
    EXPECT_EQ(database_marker(data() / "morvantix.db"), "ours");
}

TEST_F(CarryOver, PerformSucceedsWhenSomethingWasCopied)
{
    struct Case {
        char const* name;
        bool settings_copyable;
        bool success;
    };
    Case const cases[] {
        { "one failed, one copied", true, true },
        { "only failures", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(former());
        fs::remove_all(data());
        // A folder in place of language.json makes that copy fail in both rows; settings.json
        // exists only in the first.
        fs::create_directories(former() / "language.json");
        if (c.settings_copyable)
            write_text(former() / "settings.json", "{}");

        Output output;
        auto result = call("perform_data_migration", &output);
        // The call itself succeeds in both rows. Whether the carry-over worked is told by the
        // success member of its result.
        ASSERT_TRUE(result.ok) << result.value;
        // One copied file makes the run a success even though an error is listed beside it.
        EXPECT_EQ(result.value["success"], c.success);
        ASSERT_EQ(result.value["errors"].size(), 1u);
        std::string error = result.value["errors"][0];
        EXPECT_EQ(error.rfind("Failed to copy language.json: ", 0), 0u) << error;
        EXPECT_EQ(output.err, "  ERROR: " + error + "\n");
        EXPECT_NE(output.out.find("\n  Errors: [\"" + error + "\"]\n"), std::string::npos);
        EXPECT_NE(output.out.find(std::string("\n=== Migration complete, success: ") + (c.success ? "true" : "false") + " ===\n"),
            std::string::npos);
        // A failed copy must leave nothing under the destination's name, since a later run would
        // skip it as already existing.
        EXPECT_FALSE(fs::exists(data() / "language.json"));
        // Only a carry-over that worked is marked, so a failed one can be asked for again.
        EXPECT_EQ(fs::exists(data() / "migration-status.json"), c.success);
    }
}

TEST_F(CarryOver, AFailedMarkingIsAWarningOutsideTheSummary)
{
    write_text(former() / "settings.json", "{}");
    // A folder where the status file belongs keeps the store from opening it, while the copy of
    // settings.json still works.
    fs::create_directories(data() / "migration-status.json");

    Output output;
    auto result = call("perform_data_migration", &output);
    ASSERT_TRUE(result.ok);
    std::string const warning = "Warning: Failed to mark migration complete: Failed to open migration status store: failed to read migration-status.json: Is a directory";
    // The warning joins the errors only after the summary has been printed, so the result holds it
    // while the printed list is empty. Success stays true because the file was copied.
    EXPECT_EQ(result.value, Json({ { "success", true }, { "files_migrated", { "settings.json" } }, { "files_skipped", Json::array() },
                                { "errors", { warning } } }));
    EXPECT_NE(output.out.find("\n  Errors: []\n"), std::string::npos);
    EXPECT_NE(output.out.find("\n" + warning + "\nVerifying new directory contents:\n"), std::string::npos);
    // The warning is printed to the normal output, unlike a failed copy, which goes to the error
    // output.
    EXPECT_EQ(output.err, "");
}

TEST_F(CarryOver, PerformEndsEarly)
{
    struct Case {
        char const* name;
        bool known_folder;
        std::string error;
        std::string out;
    };
    // The row without a known folder has to come last: it unsets both variables, and nothing in
    // the loop sets them again.
    Case const cases[] {
        { "former folder missing", true, "Old data directory does not exist",
            lines({ "=== Starting data migration ===", "Old data directory: " + former().string(), "ERROR: Old data directory does not exist!" }) },
        { "no known folder", false, "Could not determine old data directory", lines({ "=== Starting data migration ===" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.known_folder) {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("HOME");
        }
        Output output;
        auto result = call("perform_data_migration", &output);
        // Here the call itself fails and its value is the error text, unlike a failed copy, which
        // is reported inside a result.
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, c.error);
        EXPECT_EQ(output.out, c.out);
        // Both early ends come before the data folder would be created.
        EXPECT_FALSE(fs::exists(data()));
    }
}

TEST_F(CarryOver, SkipMarksAndALaterCallDecides)
{
    write_text(former() / "settings.json", "{}");
    ASSERT_TRUE(call("perform_data_migration").ok);
    EXPECT_EQ(status_file()["was_skipped"], false);
    EXPECT_TRUE(morvantix::is_migration_complete(harness().app()));

    Output output;
    // Skipping after a finished carry-over is allowed. It turns was_skipped to true and leaves
    // migration_complete as it was, so the file tells the latest decision.
    auto skipped = call("skip_migration", &output);
    ASSERT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.value, nullptr);
    EXPECT_EQ(output.out, "");
    auto status = status_file();
    EXPECT_EQ(status["migration_complete"], true);
    EXPECT_EQ(status["was_skipped"], true);
    // The time has no fraction or one of three, six or nine digits, and its offset is written as
    // +00:00 and not as Z.
    EXPECT_TRUE(std::regex_match(status["completed_at"].get<std::string>(),
        std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << status["completed_at"];

    auto check = call("check_migration_needed");
    // A skipped carry-over answers like a finished one, so it is not offered again.
    EXPECT_EQ(check.value["already_migrated"], true);
}

TEST_F(CarryOver, SkipKeepsOtherKeysAndReportsAStoreFailure)
{
    // Recording the decision must add to an existing file and not replace it.
    write_text(data() / "migration-status.json", R"({"note": "kept"})");
    ASSERT_TRUE(call("skip_migration").ok);
    EXPECT_EQ(status_file()["note"], "kept");

    // A damaged status file is kept beside; the decision still gets recorded.
    write_text(data() / "migration-status.json", R"({"note": )");
    Output output;
    ASSERT_TRUE(call("skip_migration", &output).ok);
    EXPECT_EQ(status_file()["was_skipped"], true);
    // The new file begins empty, so the damaged one's content is found only in the copy set aside.
    EXPECT_FALSE(status_file().contains("note"));
    EXPECT_NE(output.err.find("migration-status.json was damaged"), std::string::npos) << output.err;
    auto names = names_in(data());
    // Exactly one copy is set aside, although the name's ending is not fixed here.
    EXPECT_EQ(std::ranges::count_if(names, [](auto const& name) { return name.starts_with("migration-status.json.damaged-"); }), 1);

    fs::remove(data() / "migration-status.json");
    fs::create_directories(data() / "migration-status.json");
    // For this command a store that cannot be opened is a failure, since recording the decision is
    // all it does. After a carry-over the same trouble is only a warning.
    auto failed = call("skip_migration");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to open migration status store: failed to read migration-status.json: Is a directory");
}

TEST(CompletedAt, FractionOnlyWhenNotZero)
{
    using namespace std::chrono;
    // A leap day two seconds before midnight, so a slip in the date or a wrong rounding up would
    // show.
    auto const base = sys_days { 2024y / February / 29 } + 23h + 59min + 58s;
    struct Case {
        system_clock::time_point moment;
        char const* text;
    };
    // The fraction takes the fewest of three, six or nine digits that lose nothing: 10 ms gives
    // .010, 123456 us gives .123456 and 1 ns gives all nine. 1000 us is one whole millisecond and
    // so gives .001. The nanosecond rows need a system clock that counts in nanoseconds, as the
    // one in libstdc++ does; the cast would cut them off on a coarser one.
    Case const cases[] {
        { system_clock::time_point {}, "1970-01-01T00:00:00+00:00" },
        { time_point_cast<system_clock::duration>(base), "2024-02-29T23:59:58+00:00" },
        { time_point_cast<system_clock::duration>(base + 10ms), "2024-02-29T23:59:58.010+00:00" },
        { time_point_cast<system_clock::duration>(base + 500ms), "2024-02-29T23:59:58.500+00:00" },
        { time_point_cast<system_clock::duration>(base + 123456us), "2024-02-29T23:59:58.123456+00:00" },
        { time_point_cast<system_clock::duration>(base + 1000us), "2024-02-29T23:59:58.001+00:00" },
        { time_point_cast<system_clock::duration>(base + 1ns), "2024-02-29T23:59:58.000000001+00:00" },
        { time_point_cast<system_clock::duration>(base + 999999999ns), "2024-02-29T23:59:58.999999999+00:00" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::format_completed_at(c.moment), c.text);
}

} // namespace
