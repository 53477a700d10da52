/*
 * Checks the SQLite service in two stages: how it starts on databases in different states, and how
 * it answers page calls once it runs. start() builds a program around the service with a given
 * list of migrations, start_error() turns a failed start into text, and Inspect reads the same
 * file through a connection of its own, so results are judged by what is stored. The SqlCalls
 * fixture starts on a fully migrated database and sends one call at a time, while Sent sends many
 * without waiting and records the order of the answers. A DataHome must exist before a start,
 * since the service finds its folder through it.
 */
#include "support/files.hpp"
#include "support/harness.hpp"

#include <database/migrations.hpp>
#include <shell/services/sql.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using test_support::DataHome;

// The service takes its migrations by database url; all tests here use the one url of the program.
shell::MigrationSets sets(std::vector<shell::Migration> migrations)
{
    shell::MigrationSets sets;
    sets.emplace(std::string(morvantix::k_database_url), std::move(migrations));
    return sets;
}

// The list is in version order, so first(5) gives versions 1 to 5. The count must not exceed the
// length of the list: resize would then append empty migrations.
std::vector<shell::Migration> first(std::size_t count)
{
    auto migrations = morvantix::database_migrations();
    migrations.resize(count);
    return migrations;
}

// Throws std::runtime_error when the service cannot start. The lambda moves out of a parameter it
// holds by reference, so it must run once and before this function returns, as it does while the
// harness is being built.
std::unique_ptr<test_support::Harness> start(shell::MigrationSets migrations, shell::SqlLimits limits = {})
{
    return std::make_unique<test_support::Harness>([&](shell::Builder& builder) {
        builder.service(std::make_unique<shell::SqlService>(std::move(migrations), limits));
    });
}

// Long enough that no statement of these tests meets it, however busy the machine.
constexpr shell::SqlLimits k_no_budget { std::chrono::hours(1) };

// The build's error text, or "" when the service started.
std::string start_error(shell::MigrationSets migrations)
{
    try {
        // The harness is not kept, so it is destroyed at once. The service has let go of the file
        // by the time the caller looks at it or starts again.
        start(std::move(migrations));
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

// Reads the file directly, as the core's own connections do.
class Inspect {
public:
    // The default flags do not create a file, so looking at a database that should exist cannot
    // make an empty one by accident; make_former_database adds the create flag where it wants a
    // new file.
    explicit Inspect(fs::path const& path, int flags = SQLITE_OPEN_READWRITE) { sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr); }
    ~Inspect() { sqlite3_close(m_db); }

    // Each row's columns joined by "|", NULL as "NULL".
    std::vector<std::string> rows(std::string const& query) const
    {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        // A query that does not compile is recorded as a test failure and answers no rows, so the
        // comparison at the caller fails as well instead of crashing.
        if (sqlite3_prepare_v2(m_db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column)
                    row += "|";
                // SQLite converts a number to text here, so a row such as version 1 with success
                // true reads "1|name|1". A null pointer stands for NULL, which is written out to
                // keep it apart from an empty string.
                auto const* text = sqlite3_column_text(statement, column);
                row += text ? reinterpret_cast<char const*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // The ASSERT leaves only this function, so a test goes on after a failed exec with a failure
    // recorded.
    void exec(std::string const& sql) const { ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db { nullptr };
};

// The temporary connection is closed when the statement ends, so it holds no lock during a later
// start.
std::vector<std::string> recorded(DataHome const& home)
{
    return Inspect(home.database()).rows("SELECT version, description, success FROM _morvantix_migrations ORDER BY version");
}

// What recorded() must return when all versions up to `last` are applied; the closing "1" is the
// success column.
std::vector<std::string> recorded_up_to(std::int64_t last)
{
    std::vector<std::string> rows;
    for (auto const& migration : morvantix::database_migrations()) {
        if (migration.version <= last)
            rows.push_back(std::to_string(migration.version) + "|" + migration.description + "|1");
    }
    return rows;
}

TEST(SqlMigrations, AFreshDataFolderGetsBothTablesAllIndexesAndEightRecords)
{
    DataHome home;
    // Checks that the test home does not make the folder itself, so that its presence later is the
    // work of the service.
    ASSERT_FALSE(fs::exists(home.folder()));
    auto harness = start(sets(morvantix::database_migrations()));
    ASSERT_TRUE(fs::exists(home.database()));

    Inspect db(home.database());
    EXPECT_EQ(recorded(home), recorded_up_to(8));
    // Names that begin with sqlite_ are left out because SQLite makes them itself, such as the
    // automatic index behind a text primary key. The bookkeeping table is left out as it belongs
    // to no migration.
    EXPECT_EQ(db.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name != '_morvantix_migrations' ORDER BY name"),
        (std::vector<std::string> { "index|idx_prompt_runs_created_at", "index|idx_prompt_runs_prompt_id", "index|idx_prompts_order",
            "table|prompt_runs", "table|prompts" }));
    EXPECT_EQ(db.rows("SELECT count(*) FROM pragma_table_info('prompts')"), std::vector<std::string> { "19" });
    EXPECT_EQ(db.rows("SELECT count(*) FROM pragma_table_info('prompt_runs')"), std::vector<std::string> { "16" });

    // The checksum is the SHA-384 of the exact text, as bytes.
    for (auto const& migration : morvantix::database_migrations()) {
        auto hex = db.rows("SELECT hex(checksum) FROM _morvantix_migrations WHERE version = " + std::to_string(migration.version));
        std::string expected;
        // Two uppercase digits a byte, the form in which SQLite's hex() writes a blob, so the
        // strings can be compared directly.
        for (unsigned char byte : shell::sha384(migration.sql))
            expected += fmt::format("{:02X}", byte);
        EXPECT_EQ(hex, std::vector<std::string> { expected }) << migration.description;
    }
}

TEST(SqlMigrations, TheListIsAppliedInVersionOrderWhateverOrderItIsGivenIn)
{
    DataHome home;
    auto migrations = morvantix::database_migrations();
    // Given from 8 down to 1. Taken as given, the list would begin with changes to tables that do
    // not exist yet and the start would fail.
    std::ranges::reverse(migrations);
    EXPECT_EQ(start_error(sets(migrations)), "");
    EXPECT_EQ(recorded(home), recorded_up_to(8));
}

TEST(SqlMigrations, ADatabaseAtVersionFiveGainsSixSevenAndEightWithDefaults)
{
    DataHome home;
    // Leaves a real version 5 database behind: this start applies five migrations and its harness
    // is destroyed right away.
    start(sets(first(5)));
    // These rows are written with the version 5 schema, so they cannot name the columns that come
    // later; those must be filled in by the migrations.
    Inspect(home.database()).exec(
        "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('p1', 'Fix', 'Fix {{input}}', 1, 2);"
        "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at)"
        " VALUES ('r1', 'p1', 'Fix', 'Fix', 'in', 'out', 'openai', 'gpt-5-nano', 3);");
    ASSERT_EQ(recorded(home), recorded_up_to(5));

    start(sets(morvantix::database_migrations()));
    Inspect db(home.database());
    EXPECT_EQ(recorded(home), recorded_up_to(8));
    // The old row is still there and reads with the defaults 'inline' and 'default'; the other
    // added columns are NULL.
    EXPECT_EQ(db.rows("SELECT name, diff_mode, routing_sort, pinned_provider, temperature, top_p, max_tokens FROM prompts"),
        std::vector<std::string> { "Fix|inline|default|NULL|NULL|NULL|NULL" });
    EXPECT_EQ(db.rows("SELECT result_text, ttft_ms, plan_type, license_ref FROM prompt_runs"), std::vector<std::string> { "out|NULL|NULL|NULL" });
}

TEST(SqlMigrations, AnUpToDateDatabaseStartsWithoutRunningAnything)
{
    DataHome home;
    start(sets(morvantix::database_migrations()));
    // The time and the duration are compared as well as the version, as they would give away a
    // migration that was run and recorded again.
    auto installed = Inspect(home.database()).rows("SELECT version, installed_on, execution_time FROM _morvantix_migrations");
    EXPECT_EQ(start_error(sets(morvantix::database_migrations())), "");
    EXPECT_EQ(Inspect(home.database()).rows("SELECT version, installed_on, execution_time FROM _morvantix_migrations"), installed);
}

TEST(SqlMigrations, ARecordedTextChangedByOneSpaceRefusesTheStart)
{
    struct Case {
        std::size_t index;
        std::string from;
        std::string to;
    };
    // The indexes 0, 2 and 7 are the versions 1, 3 and 8. Each change touches just white space
    // that means nothing to SQL, but the checksum is taken over the exact text, so even this
    // counts as a change. For a maintainer it means that an applied migration's text may not be
    // reformatted.
    Case const cases[] {
        { 0, "\n                CREATE TABLE prompts", "\n               CREATE TABLE prompts" },
        { 2, "DEFAULT 'word';", "DEFAULT 'word'; " },
        { 7, "top_p REAL", "top_p  REAL" },
    };
    for (auto const& c : cases) {
        DataHome home;
        start(sets(morvantix::database_migrations()));
        auto changed = morvantix::database_migrations();
        auto& sql = changed[c.index].sql;
        auto at = sql.find(c.from);
        // If the text to replace were missing, the case would go on with an unchanged list and
        // test nothing.
        ASSERT_NE(at, std::string::npos);
        sql.replace(at, c.from.size(), c.to);

        auto version = changed[c.index].version;
        EXPECT_EQ(start_error(sets(changed)),
            fmt::format("service sql failed to start: failed to migrate sqlite:morvantix.db: migration {} was previously applied but has been modified", version));

        // A new database takes the changed text without complaint.
        DataHome fresh;
        // From here on the start uses the folder of `fresh`, though `home` still exists. The
        // changed text has no earlier checksum to differ from, so it is applied as given.
        EXPECT_EQ(start_error(sets(changed)), "");
    }
}

TEST(SqlMigrations, AFailedMigrationLeavesNoRowAndNoPartOfItsSchema)
{
    DataHome home;
    auto migrations = morvantix::database_migrations();
    // The first statement works and the second fails. That order is the point: `extra` has already
    // been created when the failure comes, so its absence afterwards shows that the whole
    // migration was rolled back.
    migrations.push_back({ 9, "add_broken", "CREATE TABLE extra (x INTEGER);\nALTER TABLE missing ADD COLUMN y TEXT;" });
    auto error = start_error(sets(migrations));
    EXPECT_EQ(error,
        "service sql failed to start: failed to migrate sqlite:morvantix.db: migration 9 (add_broken) failed: "
        "error returned from database: (code: 1) no such table: missing");

    Inspect db(home.database());
    // The eight good migrations stay recorded, so each one is committed by itself and a later
    // failure does not undo them.
    EXPECT_EQ(recorded(home), recorded_up_to(8));
    EXPECT_TRUE(db.rows("SELECT name FROM sqlite_master WHERE name = 'extra'").empty());

    // Fixed, it runs at the next start.
    migrations.back().sql = "CREATE TABLE extra (x INTEGER);";
    // Version 9 is accepted with another text because the failed attempt left no row, and so no
    // checksum to compare with.
    EXPECT_EQ(start_error(sets(migrations)), "");
    EXPECT_EQ(db.rows("SELECT version, description FROM _morvantix_migrations WHERE version = 9"), std::vector<std::string> { "9|add_broken" });
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name = 'extra'"), std::vector<std::string> { "extra" });
}

// A database as an earlier program left it: the first `count` migrations'
// texts applied, with one prompt and one run, and the given bookkeeping.
enum class Bookkeeping {
    None,
    Foreign, // the former platform's own table, under another name
    Ours,
};

// The version is counted along with the list, so the list must be in order and without gaps.
// Bookkeeping::None writes the tables but no record of them, which leaves the service nothing but
// the schema to judge by.
void make_former_database(fs::path const& path, std::size_t count, Bookkeeping bookkeeping)
{
    fs::create_directories(path.parent_path());
    Inspect db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::size_t version = 0;
    for (auto const& migration : first(count)) {
        ++version;
        db.exec(migration.sql);
        for (auto const* table : { "_sqlx_migrations", "_morvantix_migrations" }) {
            // The string_view on one side makes this compare the characters; two plain pointers
            // would compare addresses.
            bool const wanted = (bookkeeping == Bookkeeping::Foreign && table == std::string_view("_sqlx_migrations"))
                || (bookkeeping == Bookkeeping::Ours && table == std::string_view("_morvantix_migrations"));
            if (!wanted)
                continue;
            db.exec(fmt::format("CREATE TABLE IF NOT EXISTS {} (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
                                "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
                                "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)",
                table));
            std::string hex;
            for (unsigned char byte : shell::sha384(migration.sql))
                hex += fmt::format("{:02X}", byte);
            // The day is the version plus one, so version 1 gets 2024-03-02 and version 8 gets
            // 2024-03-09. These fixed past times let a test tell a record that was carried over
            // from one written anew.
            db.exec(fmt::format("INSERT INTO {} VALUES ({}, '{}', '2024-03-0{} 10:00:00', TRUE, x'{}', {})", table, version,
                migration.description, version % 9 + 1, hex, 1000 * version));
        }
    }
    if (count >= 1)
        db.exec("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('kept', 'Fix', 'Fix {{input}}', 1, 2)");
    // The table prompt_runs comes with migration 4, so a smaller database can hold no run.
    if (count >= 4)
        db.exec("INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) "
                "VALUES ('run', 'Fix', 'Fix', 'in', 'out', 'openai', 'gpt-5-nano', 3)");
}

TEST(SqlMigrations, AnEarlierProgramsDatabaseGetsOnlyTheVersionsItLacks)
{
    // Eight versions with three kinds of bookkeeping give 24 databases. At count 8 there is
    // nothing left to apply; with no bookkeeping the service must still see that from the schema
    // and record all eight without running them.
    for (std::size_t count = 1; count <= 8; ++count) {
        for (auto bookkeeping : { Bookkeeping::None, Bookkeeping::Foreign, Bookkeeping::Ours }) {
            auto const what = fmt::format("versions 1 to {}, bookkeeping {}", count, int(bookkeeping));
            DataHome home;
            make_former_database(home.database(), count, bookkeeping);
            // Standard error is captured because a database that is moved aside is reported there
            // while the start still succeeds; the empty error text alone would not show it.
            auto output = test_support::capture([&] { EXPECT_EQ(start_error(sets(morvantix::database_migrations())), "") << what; });
            EXPECT_EQ(output.err, "") << what;
            EXPECT_EQ(recorded(home), recorded_up_to(8)) << what;
            Inspect db(home.database());
            EXPECT_EQ(db.rows("SELECT id, diff_mode, routing_sort, max_tokens FROM prompts"),
                std::vector<std::string> { "kept|inline|default|NULL" })
                << what;
            EXPECT_EQ(db.rows("SELECT count(*) FROM prompt_runs"), std::vector<std::string> { count >= 4 ? "1" : "0" }) << what;
            // The table gets its full width whether it was made by this start or was already there
            // and extended.
            EXPECT_EQ(db.rows("SELECT count(*) FROM pragma_table_info('prompt_runs')"), std::vector<std::string> { "16" }) << what;
            // The versions the file held keep the time the earlier program recorded for them.
            if (bookkeeping != Bookkeeping::None)
                EXPECT_EQ(db.rows("SELECT installed_on FROM _morvantix_migrations WHERE version = 1"),
                    std::vector<std::string> { "2024-03-02 10:00:00" })
                    << what;
            EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator(home.folder()),
                [](auto const& entry) { return entry.path().filename().string().contains("could-not-migrate"); }))
                << what;
        }
    }
}

// The name ends in a part the tests cannot predict, so files are found by their prefix.
std::vector<std::string> moved_aside(DataHome const& home)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(home.folder())) {
        auto name = entry.path().filename().string();
        if (name.starts_with("morvantix.db.could-not-migrate-"))
            names.push_back(name);
    }
    return names;
}

// What cannot be brought to version 8 is kept under a name that says so, and
// the start goes on with a fresh database. A changed migration text of a
// database we made still ends the start.
TEST(SqlMigrations, ADatabaseThatCannotBeBroughtUpToDateIsMovedAsideAndAFreshOneMade)
{
    // `make` plants a file at the database's path before the start. `reason` is just a part of the
    // expected line, which is checked piece by piece.
    struct Case {
        char const* what;
        std::function<void(fs::path const&)> make;
        std::string reason; // in the line on standard error
    };
    Case const cases[] {
        { "half of migration 6",
            [](fs::path const& path) {
                // Version 5 plus one of the columns that migration 6 makes. Running migration 6
                // would fail on that column and skipping it would leave others out, so neither is
                // possible.
                make_former_database(path, 5, Bookkeeping::None);
                Inspect(path).exec("ALTER TABLE prompts ADD COLUMN routing_sort TEXT NOT NULL DEFAULT 'default'");
            },
            "migration 6 (add_routing_preferences_to_prompts) is neither applied nor missing: the database holds some of the columns it makes" },
        { "a table of the same name made otherwise",
            [](fs::path const& path) {
                // No version 4 is recorded and the planted table is not the one migration 4 makes,
                // so that migration is tried and fails on the name. It is a failure while running,
                // where the case before is found by looking at the schema.
                make_former_database(path, 3, Bookkeeping::None);
                Inspect(path).exec("CREATE TABLE prompt_runs (x INTEGER)");
            },
            "migration 4 (create_prompt_runs_table) failed: error returned from database: (code: 1) table prompt_runs already exists" },
        { "no database at all", [](fs::path const& path) { test_support::write_text(path, std::string(8192, 'x')); },
            "file is not a database" },
        { "a FIFO", [](fs::path const& path) { test_support::plant(path, test_support::Planted::Fifo); },
            "the database file is not a regular file" },
    };
    for (auto const& c : cases) {
        DataHome home;
        c.make(home.database());
        // Opening a FIFO can block for ever, so the start runs in a child process that can be
        // given up on. What it printed comes back as the return value, since the child's memory is
        // not shared with the test.
        auto outcome = test_support::in_child([&] {
            auto output = test_support::capture([&] {
                auto error = start_error(sets(morvantix::database_migrations()));
                // A start that failed adds a line of its own, which breaks the exact ending
                // checked below.
                if (!error.empty())
                    std::fprintf(stderr, "start failed: %s\n", error.c_str());
            });
            return output.err;
        });
        ASSERT_TRUE(outcome) << c.what << ": the start did not return";
        auto aside = moved_aside(home);
        // Exactly one file is moved; its name is needed to check the line that tells the user
        // where the data went.
        ASSERT_EQ(aside.size(), 1u) << c.what << ": " << *outcome;
        EXPECT_TRUE(outcome->starts_with("sql: morvantix.db cannot be brought up to date (")) << *outcome;
        EXPECT_TRUE(outcome->contains(c.reason)) << c.what << ": " << *outcome;
        EXPECT_TRUE(outcome->ends_with("); it was moved to " + aside[0] + " and a new database was made\n")) << *outcome;
        // The new database is complete and, by the next check, empty: no rows are copied over from
        // the one set aside.
        EXPECT_EQ(recorded(home), recorded_up_to(8)) << c.what;
        EXPECT_TRUE(Inspect(home.database()).rows("SELECT id FROM prompts").empty()) << c.what;
        // Only the first two cases plant a readable database with the row 'kept'; the other two
        // have no rows to look for.
        if (std::string_view(c.what).starts_with("half") || std::string_view(c.what).starts_with("a table"))
            EXPECT_EQ(Inspect(home.folder() / aside[0]).rows("SELECT id FROM prompts"), std::vector<std::string> { "kept" })
                << c.what << ": the user's rows were not kept";
    }
}

// Masks the value to the nine permission bits, so a set-id or sticky bit does not disturb the
// comparison.
fs::perms mode(fs::path const& path)
{
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(SqlFiles, TheDatabaseItsCompanionsAndTheirFolderAreTheOwnersAlone)
{
    constexpr auto folder_mode = fs::perms::owner_all;
    constexpr auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        char const* name;
        bool made_before; // by an earlier version, open to everyone on the machine
    };
    for (auto const& c : { Case { "fresh", false }, Case { "earlier", true } }) {
        DataHome home;
        // Declared outside the block so that the connection stays open through the start; closed,
        // it would take the -wal file with it. It comes after `home`, so it is closed before the
        // folder goes.
        std::optional<Inspect> earlier;
        if (c.made_before) {
            fs::create_directories(home.folder());
            fs::permissions(home.folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                    | fs::perms::others_read | fs::perms::others_exec);
            // The mask belongs to the whole process. 022 makes new files 0644 whatever the
            // caller's mask is, and the old one is put back below so that the service starts under
            // the usual mask.
            auto const old_mask = ::umask(022);
            sqlite3* db = nullptr;
            sqlite3_open(home.database().c_str(), &db);
            sqlite3_close(db);
            earlier.emplace(home.database());
            // An open connection in WAL mode keeps its -wal and -shm files.
            earlier->exec("PRAGMA journal_mode = WAL; CREATE TABLE earlier (x); INSERT INTO earlier VALUES (1);");
            ::umask(old_mask);
            // Guards the starting point: the -wal file really is readable by everyone, so the
            // check at the end proves that a start tightens files that already exist.
            ASSERT_EQ(mode(home.database() += "-wal"), file_mode | fs::perms::group_read | fs::perms::others_read);
        }
        // The harness is held, as the -wal and -shm files exist just while a connection is open.
        auto harness = start(sets(morvantix::database_migrations()));
        EXPECT_EQ(mode(home.folder()), folder_mode) << c.name;
        // The empty suffix stands for the database file itself. The companions count as much,
        // since the -wal file holds rows that are not in the main file yet.
        for (auto const* suffix : { "", "-wal", "-shm" }) {
            auto const file = fs::path(home.database()) += suffix;
            ASSERT_TRUE(fs::exists(file)) << c.name << " " << file;
            EXPECT_EQ(mode(file), file_mode) << c.name << " " << file;
        }
    }
}

// A running service on a migrated database, with one window to call from. The members are
// destroyed in reverse order, so the service closes before its folder is removed.
class SqlCalls : public ::testing::Test {
protected:
    void SetUp() override { restart(k_no_budget); }

    // Starts the service again on the same folder, so stored rows survive and only the limits
    // change.
    void restart(shell::SqlLimits limits)
    {
        // The old service must be gone before the new one is built; with a plain assignment both
        // would have the file open for a while.
        m_harness.reset();
        m_harness = start(sets(morvantix::database_migrations()), limits);
        m_harness->create_window("main");
    }

    test_support::CallResult call(std::string const& command, shell::Json args)
    {
        // Sends the call as the window main and hands back its answer, so calls made through here
        // run strictly one after the other.
        return m_harness->call("main", "plugin:sql|" + command, std::move(args));
    }
    test_support::CallResult execute(std::string const& query, shell::Json values = shell::Json::array())
    {
        return call("execute", { { "db", "sqlite:morvantix.db" }, { "query", query }, { "values", std::move(values) } });
    }
    test_support::CallResult select(std::string const& query, shell::Json values = shell::Json::array())
    {
        return call("select", { { "db", "sqlite:morvantix.db" }, { "query", query }, { "values", std::move(values) } });
    }

    DataHome m_home;
    std::unique_ptr<test_support::Harness> m_harness;
};

TEST_F(SqlCalls, LoadAdmitsOnlyThePreloadedDatabase)
{
    auto loaded = call("load", { { "db", "sqlite:morvantix.db" } });
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, "sqlite:morvantix.db");

    struct Case {
        std::string url;
        std::string error;
    };
    // Two different refusals. "sqlite:other.db" is a well-formed url of a database that was not
    // preloaded. The others are no valid url at all: a path with a folder in it, an absolute path,
    // an empty name, or no scheme.
    Case const cases[] {
        { "sqlite:other.db", "only the preloaded database can be loaded: sqlite:other.db" },
        { "sqlite:../morvantix.db", "invalid database url: sqlite:../morvantix.db" },
        { "sqlite:sub/x.db", "invalid database url: sqlite:sub/x.db" },
        { "sqlite:" + (m_home.root() / "x.db").string(), "invalid database url: sqlite:" + (m_home.root() / "x.db").string() },
        { "sqlite:", "invalid database url: sqlite:" },
        { "morvantix.db", "invalid database url: morvantix.db" },
    };
    for (auto const& c : cases) {
        auto refused = call("load", { { "db", c.url } });
        EXPECT_FALSE(refused.ok) << c.url;
        EXPECT_EQ(refused.value, c.error);
        // After every refusal the preloaded database must still answer, so a bad load does not
        // disturb it.
        auto used = select("SELECT 1", {});
        EXPECT_TRUE(used.ok);
    }
    // The refused names must leave no file behind, as merely opening a path with SQLite can create
    // one.
    EXPECT_FALSE(fs::exists(m_home.root() / "x.db"));
    EXPECT_FALSE(fs::exists(m_home.folder() / "other.db"));
    EXPECT_FALSE(fs::exists(m_home.root() / "morvantix.db"));
}

TEST_F(SqlCalls, ValuesBindByTheirNumber)
{
    struct Case {
        std::string query;
        shell::Json values;
        shell::Json row;
    };
    // A value is found by its number: $1 may appear twice, ?2 may come before ?1, and plain ?
    // counts up from the left. Booleans arrive as 1 and 0. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so integers must not pass through one. A blob is answered as an array of
    // byte values: x'00ff10' becomes 0, 255, 16.
    Case const cases[] {
        { "SELECT $1 AS a, $2 AS b, $1 AS c", { 7, "x" }, { { "a", 7 }, { "b", "x" }, { "c", 7 } } },
        { "SELECT ?2 AS a, ?1 AS b", { 1, 2 }, { { "a", 2 }, { "b", 1 } } },
        { "SELECT ? AS a, ? AS b", { "p", "q" }, { { "a", "p" }, { "b", "q" } } },
        { "SELECT $1 AS t, $2 AS f, $3 AS n, $4 AS r", { true, false, nullptr, 1.5 }, { { "t", 1 }, { "f", 0 }, { "n", nullptr }, { "r", 1.5 } } },
        { "SELECT $1 AS big, $2 AS negative", { 9007199254740993LL, -3 }, { { "big", 9007199254740993LL }, { "negative", -3 } } },
        { "SELECT $1 AS quoted", { "x'); DROP TABLE prompts; --" }, { { "quoted", "x'); DROP TABLE prompts; --" } } },
        { "SELECT x'00ff10' AS blob, typeof(1.0) AS kind", {}, { { "blob", { 0, 255, 16 } }, { "kind", "real" } } },
    };
    for (auto const& c : cases) {
        auto result = select(c.query, c.values);
        ASSERT_TRUE(result.ok) << c.query << ": " << result.value;
        EXPECT_EQ(result.value, shell::Json::array({ c.row })) << c.query;
    }
    // The quoted text was bound as a value and never read as SQL, so the table it names is still
    // there.
    EXPECT_TRUE(select("SELECT name FROM sqlite_master WHERE name = 'prompts'").value.size() == 1);
}

TEST_F(SqlCalls, ExecuteReportsChangesAndSelectAnswersRowObjects)
{
    // Six values fill seven columns: $5 is used for both created_at and updated_at.
    auto insert = "INSERT INTO prompts (id, name, prompt, \"order\", created_at, updated_at, temperature) VALUES ($1, $2, $3, $4, $5, $5, $6)";
    auto first = execute(insert, { "a", "Fix", "Fix {{input}}", 0, 1700000000000LL, 0.7 });
    ASSERT_TRUE(first.ok) << first.value;
    // The id is SQLite's row number, not the table's own text key: the keys "a" and "b" answer 1
    // and 2.
    EXPECT_EQ(first.value, (shell::Json { { "rowsAffected", 1 }, { "lastInsertId", 1 } }));
    auto second = execute(insert, { "b", "Shorten", "Shorten", 1, 1700000000001LL, nullptr });
    EXPECT_EQ(second.value, (shell::Json { { "rowsAffected", 1 }, { "lastInsertId", 2 } }));

    auto rows = select("SELECT id, name, temperature, shortcut, created_at FROM prompts ORDER BY \"order\" ASC");
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.value, shell::Json::parse(R"([
        {"id": "a", "name": "Fix", "temperature": 0.7, "shortcut": null, "created_at": 1700000000000},
        {"id": "b", "name": "Shorten", "temperature": null, "shortcut": null, "created_at": 1700000000001}])"));

    auto updated = execute("UPDATE prompts SET \"order\" = \"order\" + 1");
    EXPECT_EQ(updated.value["rowsAffected"], 2);
    // A statement that matches no row is a success with a count of 0, not an error.
    EXPECT_EQ(execute("DELETE FROM prompts WHERE id = $1", { "nothing" }).value["rowsAffected"], 0);
}

TEST_F(SqlCalls, FailuresAnswerTheDatabaseTextOrTheArgumentError)
{
    // The row the duplicate key case collides with. It is also what the count at the end must
    // find, alone.
    ASSERT_TRUE(execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)").ok);
    struct Case {
        std::string command;
        shell::Json args;
        std::string error;
    };
    std::string const db = "sqlite:morvantix.db";
    // Errors come from three places: SQLite, with its extended result code, as in 1555 for the
    // primary key and 1299 for NOT NULL; the binding of values, which names the parameter; and the
    // reading of the arguments, which names the key. The first case leaves out `values`, so that
    // key is optional while `query` is not.
    Case const cases[] {
        { "select", { { "db", db }, { "query", "SELECT * FROM x" } }, "error returned from database: (code: 1) no such table: x" },
        { "execute", { { "db", db }, { "query", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)" } },
            "error returned from database: (code: 1555) UNIQUE constraint failed: prompts.id" },
        { "execute", { { "db", db }, { "query", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('z', NULL, 'p', 1, 1)" } },
            "error returned from database: (code: 1299) NOT NULL constraint failed: prompts.name" },
        { "select", { { "db", db }, { "query", "SELECT $2" }, { "values", { 1 } } }, "no value for parameter $2" },
        { "select", { { "db", db }, { "query", "SELECT :name" }, { "values", { 1 } } }, "unsupported parameter :name: values bind by number ($1, $2, …)" },
        { "select", { { "db", db }, { "query", "SELECT $1" }, { "values", { { 1, 2 } } } },
            "unsupported value for parameter $1: only null, booleans, numbers and strings bind" },
        { "select", { { "db", db } }, "invalid args `query` for command `select`: command select missing required key query" },
        { "select", { { "db", db }, { "query", "SELECT 1" }, { "values", "x" } }, "invalid args `values` for command `select`: invalid type: expected a sequence" },
        { "execute", { { "db", "sqlite:other.db" }, { "query", "SELECT 1" } }, "database not loaded: sqlite:other.db" },
        { "execute", { { "db", 3 }, { "query", "SELECT 1" } }, "invalid args `db` for command `execute`: invalid type: integer `3`, expected a string" },
    };
    for (auto const& c : cases) {
        auto result = call(c.command, c.args);
        EXPECT_FALSE(result.ok) << c.args;
        EXPECT_EQ(result.value, c.error);
    }
    // The failed inserts left nothing behind, so the count is still one.
    EXPECT_EQ(select("SELECT count(*) AS n FROM prompts").value, shell::Json::parse(R"([{"n": 1}])"));
}

TEST_F(SqlCalls, StatementsThatReachOutsideTheDataFolderOrLoadCodeAreRefused)
{
    auto const outside = (m_home.root() / "outside.db").string();
    struct Case {
        std::string query;
        std::string error;
    };
    // Spelling must not matter: lower case, a refused statement behind a harmless one, and VACUUM
    // with a schema name are all caught. Code 23 is SQLite's answer for a statement that is not
    // authorized; a refused function fails as an ordinary error with code 1.
    Case const cases[] {
        { "ATTACH DATABASE '" + outside + "' AS outside", "error returned from database: (code: 23) ATTACH is not allowed" },
        { "attach '" + outside + "' as outside", "error returned from database: (code: 23) ATTACH is not allowed" },
        { "ATTACH ':memory:' AS scratch", "error returned from database: (code: 23) ATTACH is not allowed" },
        { "SELECT 1; ATTACH '" + outside + "' AS outside", "error returned from database: (code: 23) ATTACH is not allowed" },
        { "DETACH DATABASE outside", "error returned from database: (code: 23) DETACH is not allowed" },
        { "VACUUM INTO '" + outside + "'", "error returned from database: (code: 23) VACUUM INTO is not allowed" },
        { "VACUUM main INTO '" + outside + "'", "error returned from database: (code: 23) VACUUM INTO is not allowed" },
        { "SELECT load_extension('" + (m_home.root() / "x.so").string() + "')",
            "error returned from database: (code: 1) loading extensions is not allowed" },
    };
    for (auto const& c : cases) {
        // Both commands take any SQL text, so each has to refuse on its own.
        for (auto const* command : { "select", "execute" }) {
            auto refused = call(command, { { "db", "sqlite:morvantix.db" }, { "query", c.query } });
            EXPECT_FALSE(refused.ok) << c.query;
            EXPECT_EQ(refused.value, c.error) << c.query;
        }
    }
    // An error text alone would not rule out that the file was created first.
    EXPECT_FALSE(fs::exists(outside));
    // A plain VACUUM only rewrites the database in place.
    EXPECT_TRUE(execute("VACUUM").ok);
    // A single entry means that no attached database was left over from the attempts.
    EXPECT_EQ(select("SELECT count(*) AS n FROM pragma_database_list").value, shell::Json::parse(R"([{"n": 1}])"));
}

TEST_F(SqlCalls, ThePagesStatementsStillRun)
{
    // One row in each table, so that the statements below have something to read, change and
    // delete.
    ASSERT_TRUE(execute("INSERT INTO prompts (id, name, prompt, \"order\", created_at, updated_at) VALUES ('a', 'n', 'p', 3, 1, 1)").ok);
    ASSERT_TRUE(execute("INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, "
                        "model, created_at) VALUES ('r', 'a', 'n', 'p', 'i', 'o', 'openai', 'm', 5)")
                    .ok);
    struct Case {
        char const* command;
        char const* query;
        shell::Json values;
    };
    // As ui/shared/db writes them.
    Case const cases[] {
        { "select", "SELECT * FROM prompts ORDER BY \"order\" ASC, created_at ASC", shell::Json::array() },
        { "select", "SELECT * FROM prompts WHERE id = $1", { "a" } },
        { "select",
            "SELECT COUNT(*) as total_runs, COALESCE(SUM(tokens_input), 0) as total_tokens_input, "
            "COALESCE(SUM(tokens_output), 0) as total_tokens_output, COALESCE(SUM(tokens_total), 0) as total_tokens, "
            "COALESCE(SUM(duration_ms), 0) as total_duration_ms, COALESCE(AVG(duration_ms), 0) as avg_duration_ms "
            "FROM prompt_runs WHERE created_at >= $1 AND created_at <= $2",
            { 0, 10 } },
        { "execute", "UPDATE prompts SET \"order\" = $1 WHERE id = $2", { 0, "a" } },
        { "execute", "DELETE FROM prompt_runs", shell::Json::array() },
        { "execute", "DELETE FROM prompts WHERE id = $1", { "a" } },
    };
    // The cases run in order on the same rows: the reads and the update come before the deletes,
    // which leave both tables empty for the final count.
    for (auto const& c : cases) {
        auto result = call(c.command, { { "db", "sqlite:morvantix.db" }, { "query", c.query }, { "values", c.values } });
        EXPECT_TRUE(result.ok) << c.query << ": " << result.value;
    }
    EXPECT_EQ(select("SELECT (SELECT count(*) FROM prompts) + (SELECT count(*) FROM prompt_runs) AS n").value,
        shell::Json::parse(R"([{"n": 0}])"));
}

TEST_F(SqlCalls, AQueryHoldingANulIsAnsweredAndTheServiceGoesOn)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it; a plain literal turned into a string would
    // end there. SQLite would also stop reading at the NUL, so without the refusal the rest of the
    // query would be ignored silently.
    for (auto const& query : { "SELECT 1;\0"s, "\0"s, "SELECT 1;\0SELECT 2"s, "SELECT '\0'"s }) {
        for (auto const* command : { "select", "execute" }) {
            auto refused = call(command, { { "db", "sqlite:morvantix.db" }, { "query", query } });
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(refused.value, "the query holds a NUL character");
        }
    }
    EXPECT_EQ(select("SELECT 1 AS one").value, shell::Json::parse(R"([{"one": 1}])"));
}

TEST_F(SqlCalls, CloseAnswersTrueAndTheNextCallOpensAgain)
{
    ASSERT_TRUE(execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)").ok);
    // The database can be named or left out. Either way the select that follows succeeds without a
    // load in between, and the row shows that it opened the same file.
    for (auto args : { shell::Json { { "db", "sqlite:morvantix.db" } }, shell::Json::object() }) {
        auto closed = call("close", args);
        EXPECT_TRUE(closed.ok);
        EXPECT_EQ(closed.value, true);
        EXPECT_EQ(select("SELECT id FROM prompts").value, shell::Json::parse(R"([{"id": "a"}])"));
    }
    // The url is checked for close as well, with the same text as for load.
    EXPECT_EQ(call("close", { { "db", "sqlite:../x.db" } }).value, "invalid database url: sqlite:../x.db");
}

// Calls sent one after the other without waiting for their answers, as a page
// sends them; answered in whatever order the service answers.
class Sent {
public:
    // The answers are written through `this`, so a Sent must live until its calls are answered;
    // the tests pump until they are.
    explicit Sent(test_support::Harness& harness)
        : m_harness(harness)
    {
    }

    // Returns the call's index, which is its place in the order of sending and the key for
    // answered() and reply(). `interest` stands for the page that waits for the answer: when its
    // owner is gone, the service may drop the call.
    std::size_t send(std::string const& command, shell::Json args, std::optional<shell::Responder::Interest> interest = {})
    {
        auto index = m_replies.size();
        // The place is taken before the call goes out and stays empty until the answer comes.
        // Answers refer to it by index because the vector may move its elements when later calls
        // are added.
        m_replies.emplace_back();
        shell::Invoke call;
        call.command = "plugin:sql|" + command;
        call.payload = std::move(args);
        call.window_label = call.webview_label = "main";
        call.origin = shell::PageOrigin { shell::OriginKind::Local, "app://localhost" };
        call.responder = shell::Responder(
            [this, index](shell::Reply reply) {
                // The answer may come on a thread of the service, so it is posted to the loop and
                // stored there. All access to the two vectors is then on the test's thread and
                // needs no lock.
                m_harness.backend().post([this, index, reply = std::move(reply)] {
                    m_replies[index] = test_support::CallResult { reply.ok, reply.value };
                    m_order.push_back(index);
                });
            },
            std::move(interest));
        m_harness.app().host().handle_invoke(std::move(call));
        return index;
    }
    std::size_t select(std::string const& query, shell::Json values = shell::Json::array(),
        std::optional<shell::Responder::Interest> interest = {})
    {
        return send("select", { { "db", "sqlite:morvantix.db" }, { "query", query }, { "values", std::move(values) } },
            std::move(interest));
    }
    std::size_t execute(std::string const& query, shell::Json values = shell::Json::array(),
        std::optional<shell::Responder::Interest> interest = {})
    {
        return send("execute", { { "db", "sqlite:morvantix.db" }, { "query", query }, { "values", std::move(values) } },
            std::move(interest));
    }

    bool wait_all(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        // The sizes match once every call has been answered, so a call that never gets an answer
        // makes this return false at the limit.
        return m_harness.backend().pump_until([&] { return m_order.size() == m_replies.size(); }, limit);
    }
    // Waits for some calls only, for tests in which others cannot end yet.
    bool wait_for(std::vector<std::size_t> const& calls, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return m_harness.backend().pump_until([&] { return std::ranges::all_of(calls, [&](auto call) { return answered(call); }); },
            limit);
    }
    bool answered(std::size_t index) const { return m_replies.at(index).has_value(); }
    // Valid only for an answered call; value() throws on an empty place.
    test_support::CallResult const& reply(std::size_t index) const { return m_replies.at(index).value(); }
    // The calls in the order they were answered.
    std::vector<std::size_t> const& order() const { return m_order; }

private:
    test_support::Harness& m_harness;
    std::vector<std::optional<test_support::CallResult>> m_replies;
    std::vector<std::size_t> m_order;
};

// Counting through a recursive query: a read that takes a second or more.
std::string const k_long_read = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000) "
                                "SELECT count(*) AS n FROM c";

TEST_F(SqlCalls, AShortStatementIsAnsweredWhileALongOneRuns)
{
    Sent sent(*m_harness);
    auto const started = std::chrono::steady_clock::now();
    // All four go out before the loop is pumped, with the long read first, so a service that
    // handled calls strictly in turn would answer it first.
    auto long_read = sent.select(k_long_read);
    auto short_read = sent.select("SELECT 1 AS one");
    auto write = sent.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)");
    auto read_back = sent.select("SELECT id FROM prompts");
    ASSERT_TRUE(sent.wait_all());
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(sent.reply(long_read).value, shell::Json::parse(R"([{"n": 20000000}])"));
    EXPECT_EQ(sent.reply(short_read).value, shell::Json::parse(R"([{"one": 1}])"));
    EXPECT_TRUE(sent.reply(write).ok) << sent.reply(write).value;
    // Sent after the write, so it must see the row, even though it may run on another connection.
    EXPECT_EQ(sent.reply(read_back).value, shell::Json::parse(R"([{"id": "a"}])"));
    // The strict part: the long read is the last to be answered, not merely later than one of the
    // others.
    EXPECT_EQ(sent.order().back(), long_read) << "the long read held up what was sent after it";
    std::printf("the long read took %lld ms and was answered as call %zu of 4\n", static_cast<long long>(took.count()),
        std::size_t(std::ranges::find(sent.order(), long_read) - sent.order().begin()) + 1);
}

// Whatever runs side by side, each answer is what running the calls one after
// the other in the order they came would give.
TEST_F(SqlCalls, AnswersAreThoseOfTheCallsRunInTheOrderTheyCame)
{
    Sent sent(*m_harness);
    std::vector<std::pair<std::size_t, int>> counts; // call, the count it must see
    auto insert = "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ($1, 'n', 'p', 1, 1)";
    auto count = "SELECT count(*) AS n FROM prompts";
    for (int i = 0; i < 60; ++i) {
        // Every tenth round also starts a longer count, to 200000, by cutting the long query at
        // its limit and adding a new one. These keep some readers busy, so the short calls around
        // them are not all served by the same one.
        if (i % 10 == 0)
            sent.select(k_long_read.substr(0, k_long_read.find("20000000")) + "200000) SELECT count(*) AS n FROM c");
        // Before insert number i there are i rows and after it i + 1: the first round expects 0
        // and 1, the last 59 and 60. A read that overtook a write or fell behind one would be off
        // by at least one.
        counts.emplace_back(sent.select(count), i);
        sent.execute(insert, { "p" + std::to_string(i) });
        counts.emplace_back(sent.select(count), i + 1);
    }
    // Nothing is checked before all answers are in, so the calls overlap as much as the service
    // lets them.
    ASSERT_TRUE(sent.wait_all());
    for (auto const& [call, expected] : counts)
        EXPECT_EQ(sent.reply(call).value, (shell::Json::array({ { { "n", expected } } }))) << "call " << call;
}

// A write sent after a read commits while the read still runs, and the read's
// later statements do not see it.
TEST_F(SqlCalls, TheStatementsOfOneReadShareOneSnapshot)
{
    Sent sent(*m_harness);
    // Two statements in one call, whose rows are joined in one array. The first one runs long
    // enough for the write to commit before the second one begins.
    auto read = sent.select(k_long_read + "; SELECT count(*) AS n FROM prompts");
    auto write = sent.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)");
    ASSERT_TRUE(sent.wait_all());
    EXPECT_TRUE(sent.reply(write).ok);
    EXPECT_EQ(sent.order().front(), write) << "the write waited for the read";
    // The second statement counts 0 although the write was answered earlier: the view of the data
    // was fixed when the read began. Counting 1 would mean that each statement had its own.
    EXPECT_EQ(sent.reply(read).value, shell::Json::parse(R"([{"n": 20000000}, {"n": 0}])"));
}

TEST_F(SqlCalls, ASelectThatIsNoPlainReadStillRuns)
{
    struct Case {
        std::string query;
        shell::Json rows;
    };
    // The cases build on one another: the first adds the row 'r', and the third reads and then
    // deletes it in one call. A select can therefore write, so the first word of a query does not
    // tell whether it is a plain read; a comment may also come before it. In the last case `rows`
    // holds an error text.
    Case const cases[] {
        { "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('r', 'n', 'p', 1, 1) RETURNING id",
            shell::Json::parse(R"([{"id": "r"}])") },
        { "PRAGMA user_version", shell::Json::parse(R"([{"user_version": 0}])") },
        { "SELECT id FROM prompts; DELETE FROM prompts WHERE id = 'r'", shell::Json::parse(R"([{"id": "r"}])") },
        { "  /* first */ -- a comment\n VALUES (1)", shell::Json::parse(R"([{"column1": 1}])") },
        { "SELECT * FROM missing", "error returned from database: (code: 1) no such table: missing" },
    };
    for (auto const& c : cases) {
        auto result = select(c.query);
        EXPECT_EQ(result.value, c.rows) << c.query;
    }
}

TEST_F(SqlCalls, ResultsPastTheBoundAreRefusedNamingItAndTheServiceGoesOn)
{
    // Two bounds with two texts: this one is on the whole answer, the next one on a single value
    // inside SQLite.
    std::string const too_large = "the result is larger than 64 MiB, the most one statement may answer";
    std::string const too_big_value = "error returned from database: (code: 18) string or blob too big (one value may hold at most 64 MiB)";
    // Builds a query of `count` rows that all hold the expression `value`; in it x is the row's
    // number, from 1 up.
    auto rows_of = [](int count, std::string const& value) {
        return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(count)
            + ") SELECT " + value + " AS v FROM c";
    };
    struct Case {
        char const* what;
        std::string command;
        std::string query;
        std::string error;
    };
    // 64 MiB is 67108864 bytes. A single value above it fails inside SQLite, so it fails for
    // execute too, which returns no rows. Otherwise the answer is measured, not the data: a 5 MB
    // blob becomes five million numbers, and 12 million control characters take six characters
    // each once escaped, 72 million in all. Two statements of 40 MB each are under the bound alone
    // but share it, and together they exceed it.
    Case const cases[] {
        { "one value of 300 MB", "select", "SELECT zeroblob(300000000) AS v", too_big_value },
        { "one value of 300 MB, not answered", "execute", "SELECT zeroblob(300000000) AS v", too_big_value },
        { "300 MB of random bytes", "select", "SELECT randomblob(300000000) AS v", too_big_value },
        { "300 rows of 1 MB", "select", rows_of(300, "printf('%.*c', 1000000, 'x')"), too_large },
        { "300 blobs of 1 MB", "select", rows_of(300, "zeroblob(1000000)"), too_large },
        { "a blob of 5 MB, one number a byte", "select", "SELECT zeroblob(5000000) AS v", too_large },
        { "two million small rows", "select", rows_of(2000000, "x"), too_large },
        { "12 MB of control characters", "select", "SELECT replace(hex(zeroblob(12000000)), '00', char(1)) AS v", too_large },
        { "rows of two statements", "select", rows_of(40, "printf('%.*c', 1000000, 'x')") + "; " + rows_of(40, "printf('%.*c', 1000000, 'x')"),
            too_large },
    };
    for (auto const& c : cases) {
        auto result = call(c.command, { { "db", "sqlite:morvantix.db" }, { "query", c.query } });
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.value, c.error) << c.what;
        // A small query after every refusal shows that the service is not left without memory or
        // with a broken connection.
        EXPECT_EQ(select("SELECT 1 AS one").value, shell::Json::parse(R"([{"one": 1}])")) << c.what;
    }
    // Within the bound the answers are whole.
    auto text = select("SELECT printf('%.*c', 40000000, 'x') AS v");
    ASSERT_TRUE(text.ok) << text.value;
    // 40 million characters in one value stay below both bounds, so the answer must not be cut
    // short.
    EXPECT_EQ(text.value[0]["v"].get<std::string>().size(), 40000000u);
    auto blobs = select(rows_of(3, "zeroblob(100000)"));
    ASSERT_TRUE(blobs.ok) << blobs.value;
    EXPECT_EQ(blobs.value.size(), 3u);
    EXPECT_EQ(blobs.value[2]["v"].size(), 100000u);
    auto many = select(rows_of(100000, "x"));
    ASSERT_TRUE(many.ok) << many.value;
    // The last row proves that none of the hundred thousand is missing at the end.
    EXPECT_EQ(many.value.back(), (shell::Json { { "v", 100000 } }));
}

TEST_F(SqlCalls, QueuedWorkOfAPeerThatWentIsDropped)
{
    Sent sent(*m_harness);
    // Holds the writer while the others queue behind it.
    auto busy = sent.execute("CREATE TABLE scratch AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 3000000) SELECT x FROM c");
    // Stands for a page: the calls hold weak pointers to it, so it counts as gone as soon as this
    // one owner lets go.
    auto peer = std::make_shared<int>(0);
    for (int i = 0; i < 5; ++i) {
        sent.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ($1, 'n', 'p', 1, 1)",
            { "gone" + std::to_string(i) }, std::weak_ptr<void const>(peer));
    }
    // Dropped while the inserts are still waiting behind the long write. Had they begun already,
    // the test could not tell dropped work from finished work.
    peer.reset();
    // Dropped calls are answered too; without that this wait would run to its limit.
    ASSERT_TRUE(sent.wait_all());
    EXPECT_TRUE(sent.reply(busy).ok) << sent.reply(busy).value;
    EXPECT_EQ(select("SELECT count(*) AS n FROM prompts").value, shell::Json::parse(R"([{"n": 0}])"))
        << "work queued for a peer that went still ran";
}

TEST_F(SqlCalls, CallsFromManyThreadsAllLandOnTheOneConnection)
{
    auto& app = m_harness->app();
    constexpr int count = 40;
    // Atomic because the answers are counted on whichever thread they arrive, while the test reads
    // the counters in its loop.
    std::atomic<int> answered = 0;
    std::atomic<int> failed = 0;
    for (int i = 0; i < count; ++i) {
        // The index is copied into the lambda because the loop variable changes before the task
        // runs; the rest is held by reference and outlives the tasks, as the test waits for all
        // answers.
        app.spawn([&, i] {
            shell::Invoke invoke;
            invoke.command = "plugin:sql|execute";
            invoke.payload = shell::Json { { "db", "sqlite:morvantix.db" },
                { "query", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ($1, $1, $1, $2, $2)" },
                { "values", { "p" + std::to_string(i), i } } };
            invoke.window_label = invoke.webview_label = "main";
            invoke.origin = shell::PageOrigin { shell::OriginKind::Local, "app://localhost" };
            invoke.responder = shell::Responder([&](shell::Reply reply) {
                // The failure is counted before the answer, so once `answered` reaches 40 the
                // number of failures is final.
                if (!reply.ok)
                    ++failed;
                ++answered;
            });
            // The call is made on another thread but handed in on the main one, where calls are
            // handled. The shared pointer keeps the lambda copyable without copying the call,
            // which is moved out when the lambda runs, so it may run only once.
            app.run_on_main([&app, invoke = std::make_shared<shell::Invoke>(std::move(invoke))]() mutable {
                app.host().handle_invoke(std::move(*invoke));
            });
        });
    }
    m_harness->backend().pump_until([&] { return answered == count; });
    EXPECT_EQ(answered, count);
    EXPECT_EQ(failed, 0);
    // Forty distinct keys give forty rows, so no insert was lost and none ran twice.
    EXPECT_EQ(select("SELECT count(*) AS n FROM prompts").value, shell::Json::parse(R"([{"n": 40}])"));
}

// --- a page's hostile statements ----------------------------------------------

TEST_F(SqlCalls, NoStatementReachesNativePointersOrAVirtualTableModule)
{
    // Made on the file before the service opens it, as a planted database would hold it.
    m_harness.reset();
    // Made through a plain connection, because the service itself refuses to create a virtual
    // table. It is there to show that a file which already holds one can still be opened and used.
    Inspect(m_home.database()).exec("CREATE VIRTUAL TABLE planted USING fts4(body); INSERT INTO planted VALUES ('x');");
    restart(k_no_budget);

    std::string const refused = "error returned from database: (code: 23) ";
    struct Case {
        std::string query;
        std::string error;
    };
    // Three outcomes: creating a virtual table is refused with code 23, a refused function is an
    // ordinary error, and tables of modules fail as unknown names. The last group includes tables
    // that SQLite can offer without any CREATE, such as json_tree and dbstat.
    Case const cases[] {
        // A function the authorizer refuses fails as an error of the statement, as load_extension does.
        { "SELECT hex(fts3_tokenizer('simple')) AS address", "error returned from database: (code: 1) fts3_tokenizer is not allowed" },
        { "SELECT fts3_tokenizer('x', x'4141414141414141')", "error returned from database: (code: 1) fts3_tokenizer is not allowed" },
        { "CREATE VIRTUAL TABLE temp.t USING fts3(tokenize=x)", refused + "virtual tables are not allowed" },
        { "CREATE VIRTUAL TABLE t USING fts5(body)", refused + "virtual tables are not allowed" },
        { "CREATE VIRTUAL TABLE t USING rtree(id, x0, x1)", refused + "virtual tables are not allowed" },
        // With no module left on the connection, not even its own table can be named.
        { "DROP TABLE planted", "error returned from database: (code: 1) no such module: fts4" },
        { "SELECT * FROM planted", "error returned from database: (code: 1) no such module: fts4" },
        { "SELECT * FROM json_tree('[1]')", "error returned from database: (code: 1) no such table: json_tree" },
        { "SELECT * FROM dbstat", "error returned from database: (code: 1) no such table: dbstat" },
        { "SELECT * FROM sqlite_dbpage", "error returned from database: (code: 1) no such table: sqlite_dbpage" },
        { "SELECT * FROM sqlite_stmt", "error returned from database: (code: 1) no such table: sqlite_stmt" },
    };
    for (auto const& c : cases) {
        for (auto const* command : { "select", "execute" }) {
            auto result = call(command, { { "db", "sqlite:morvantix.db" }, { "query", c.query } });
            EXPECT_FALSE(result.ok) << c.query;
            EXPECT_EQ(result.value, c.error) << command << " " << c.query;
        }
    }
    EXPECT_EQ(select("SELECT 1 AS one").value, shell::Json::parse(R"([{"one": 1}])"));
    // The pages' own functions, json_each (their reordering reads it) and the
    // plain pragmas' tables stay.
    EXPECT_EQ(select("SELECT count_words('a b') AS n, (SELECT count(*) FROM pragma_table_info('prompts')) AS columns, "
                     "(SELECT sum(value) FROM json_each('[1, 2]')) AS listed")
                  .value,
        shell::Json::parse(R"([{"n": 2, "columns": 19, "listed": 3}])"));
}

TEST_F(SqlCalls, PragmasThatChangeTheConnectionOrTheSchemaAndTransactionsAreRefused)
{
    std::string const refused = "error returned from database: (code: 23) ";
    std::string const transactions = refused + "transactions are not allowed: each statement commits on its own";
    struct Case {
        std::string query;
        std::string error;
    };
    Case const cases[] {
        { "PRAGMA writable_schema = ON", refused + "PRAGMA writable_schema is not allowed" },
        { "PRAGMA writable_schema", refused + "PRAGMA writable_schema is not allowed" },
        { "UPDATE sqlite_master SET sql = 'CREATE TABLE prompts (x)' WHERE name = 'prompts'",
            "error returned from database: (code: 1) table sqlite_master may not be modified" },
        { "PRAGMA locking_mode = EXCLUSIVE", refused + "PRAGMA locking_mode is not allowed" },
        { "PRAGMA main.locking_mode = EXCLUSIVE", refused + "PRAGMA locking_mode is not allowed" },
        { "PRAGMA journal_mode = DELETE", refused + "setting PRAGMA journal_mode is not allowed" },
        { "PRAGMA journal_mode = OFF", refused + "setting PRAGMA journal_mode is not allowed" },
        { "PRAGMA user_version = 7", refused + "setting PRAGMA user_version is not allowed" },
        { "PRAGMA schema_version = 1", refused + "setting PRAGMA schema_version is not allowed" },
        { "PRAGMA foreign_keys = ON", refused + "setting PRAGMA foreign_keys is not allowed" },
        { "PRAGMA query_only = 1", refused + "PRAGMA query_only is not allowed" },
        { "PRAGMA synchronous = OFF", refused + "PRAGMA synchronous is not allowed" },
        { "PRAGMA trusted_schema = ON", refused + "PRAGMA trusted_schema is not allowed" },
        { "PRAGMA cache_size = -2000000", refused + "PRAGMA cache_size is not allowed" },
        { "PRAGMA mmap_size = 1000000000", refused + "PRAGMA mmap_size is not allowed" },
        { "PRAGMA wal_checkpoint(TRUNCATE)", refused + "PRAGMA wal_checkpoint is not allowed" },
        { "PRAGMA busy_timeout = 0", refused + "PRAGMA busy_timeout is not allowed" },
        { "BEGIN", transactions },
        { "BEGIN IMMEDIATE", transactions },
        { "begin exclusive transaction", transactions },
        { "COMMIT", transactions },
        { "END", transactions },
        { "ROLLBACK", transactions },
        { "SAVEPOINT s", transactions },
        { "RELEASE s", transactions },
        { "SELECT 1; BEGIN", transactions },
    };
    for (auto const& c : cases) {
        // Each refusal must hold for both commands, as either could carry any of these statements.
        for (auto const* command : { "select", "execute" }) {
            auto result = call(command, { { "db", "sqlite:morvantix.db" }, { "query", c.query } });
            EXPECT_FALSE(result.ok) << c.query;
            EXPECT_EQ(result.value, c.error) << command << " " << c.query;
        }
    }
    // The statements before a refused one ran, each committed on its own.
    auto mixed = execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('before', 'n', 'p', 1, 1); BEGIN");
    // The call as a whole fails although its first statement is already committed; the row
    // 'before' is looked for after the restart below.
    EXPECT_FALSE(mixed.ok);
    EXPECT_EQ(mixed.value, transactions);
    // What a page may still read about the database.
    Case const allowed[] {
        { "PRAGMA user_version", R"([{"user_version": 0}])" },
        { "PRAGMA journal_mode", R"([{"journal_mode": "wal"}])" },
        { "PRAGMA index_list(prompts)", R"([{"seq": 0, "name": "idx_prompts_order", "unique": 0, "origin": "c", "partial": 0},
            {"seq": 1, "name": "sqlite_autoindex_prompts_1", "unique": 1, "origin": "pk", "partial": 0}])" },
        { "SELECT count(*) AS n FROM pragma_table_info('prompt_runs')", R"([{"n": 16}])" },
    };
    // In these cases the field `error` holds the expected rows as JSON text, since the struct is
    // shared with the refusals.
    for (auto const& c : allowed) {
        auto result = select(c.query);
        EXPECT_EQ(result.value, shell::Json::parse(c.error)) << c.query;
    }

    // Nothing was left locked or uncommitted: another connection writes at
    // once, and the page's rows are there after a restart.
    Inspect(m_home.database()).exec("PRAGMA busy_timeout = 0; INSERT INTO prompts (id, name, prompt, created_at, updated_at) "
                                    "VALUES ('beside', 'n', 'p', 1, 1);");
    // The service can still write after the other connection has, so neither side holds a lock.
    ASSERT_TRUE(execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('after', 'n', 'p', 1, 1)").ok);
    restart(k_no_budget);
    // The three rows come from the call that failed in its second statement, from the other
    // connection and from the last insert; all of them outlast the restart.
    EXPECT_EQ(select("SELECT id FROM prompts ORDER BY id").value,
        shell::Json::parse(R"([{"id": "after"}, {"id": "before"}, {"id": "beside"}])"));
    EXPECT_EQ(Inspect(m_home.database()).rows("PRAGMA quick_check"), std::vector<std::string> { "ok" });
}

// Counts for ever: only the budget or the page's going ends it.
std::string const k_endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";

TEST_F(SqlCalls, AStatementPastItsBudgetIsStoppedNamingTheBudget)
{
    // Replaces the fixture's budget of an hour with half a second, so that an endless statement
    // ends within the test.
    restart(shell::SqlLimits { std::chrono::milliseconds(500) });
    std::string const stopped
        = "error returned from database: (code: 9) the statement ran longer than 0.5 s, the most one statement may run";
    struct Case {
        char const* command;
        std::string query;
    };
    // The budget holds for both commands, for a later statement in a call whose first one has
    // finished, and for a write that is under way.
    Case const cases[] {
        { "select", k_endless },
        { "execute", k_endless },
        { "select", "SELECT 1 AS one; " + k_endless },
        { "execute", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                     "SELECT x + 1 FROM c) SELECT x, 'n', 'p', 1, 1 FROM c" },
    };
    for (auto const& c : cases) {
        auto result = call(c.command, { { "db", "sqlite:morvantix.db" }, { "query", c.query } });
        EXPECT_FALSE(result.ok) << c.query;
        EXPECT_EQ(result.value, stopped) << c.command << " " << c.query;
        // The stopped insert had been adding rows for half a second. A count of 0 shows that it
        // was undone as a whole, and the answer itself that the connection is usable again.
        EXPECT_EQ(select("SELECT count(*) AS n FROM prompts").value, shell::Json::parse(R"([{"n": 0}])")) << c.query;
    }
}

// One page's endless statements hold neither another page's reads nor its
// writes, and stop when the page goes.
TEST_F(SqlCalls, AnotherPageIsAnsweredWhileOnePagesStatementsRunAndTheyStopWhenItGoes)
{
    // The fixture's budget of an hour is in force here, so within the test the endless statements
    // can end only through their page's going.
    Sent sent(*m_harness);
    // Two owners stand for two pages; resetting one ends the interest of its calls and leaves
    // those of the other alone.
    auto hostile = std::make_shared<int>(0);
    auto other = std::make_shared<int>(0);
    std::vector<std::size_t> endless;
    for (int i = 0; i < 3; ++i)
        endless.push_back(sent.select(k_endless, shell::Json::array(), std::weak_ptr<void const>(hostile)));
    // An execute that only reads. It must not take the one writer, or the other page's insert
    // below could not be answered.
    endless.push_back(sent.execute(k_endless, shell::Json::array(), std::weak_ptr<void const>(hostile)));
    auto read = sent.select("SELECT 1 AS one", shell::Json::array(), std::weak_ptr<void const>(other));
    auto write = sent.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', 'p', 1, 1)",
        shell::Json::array(), std::weak_ptr<void const>(other));
    auto read_back = sent.select("SELECT id FROM prompts", shell::Json::array(), std::weak_ptr<void const>(other));

    // Waiting for all calls would run to the limit, since the endless ones cannot finish while
    // their page is there.
    ASSERT_TRUE(sent.wait_for({ read, write, read_back }));
    EXPECT_EQ(sent.reply(read).value, shell::Json::parse(R"([{"one": 1}])"));
    EXPECT_TRUE(sent.reply(write).ok) << sent.reply(write).value;
    EXPECT_EQ(sent.reply(read_back).value, shell::Json::parse(R"([{"id": "a"}])"));
    for (auto call : endless)
        EXPECT_FALSE(sent.answered(call)) << "call " << call << " ended before its page went";

    // The page goes: its weak pointers expire, and the service has to notice this while the
    // statements are running, not just between them.
    hostile.reset();
    ASSERT_TRUE(sent.wait_all());
    // Three ran, one reader short of all of them; the fourth waited, and is dropped unrun.
    for (auto call : std::span(endless).first(3))
        EXPECT_EQ(sent.reply(call).value, "error returned from database: (code: 9) the page that sent the statement is gone");
    // This text differs from the one above because the call never started: its responder was given
    // up unused, with no statement to interrupt.
    EXPECT_EQ(sent.reply(endless[3]).value, "command was dropped without an answer");
    // Every reader is free again.
    std::vector<std::size_t> after;
    // As many reads as there are readers, sent at once, so that a reader still stuck in an endless
    // statement would be missed.
    for (std::size_t i = 0; i < shell::k_sql_readers; ++i)
        after.push_back(sent.select(k_long_read.substr(0, k_long_read.find("20000000")) + "200000) SELECT count(*) AS n FROM c",
            shell::Json::array(), std::weak_ptr<void const>(other)));
    ASSERT_TRUE(sent.wait_all());
    for (auto call : after)
        EXPECT_EQ(sent.reply(call).value, shell::Json::parse(R"([{"n": 200000}])"));
}

} // namespace
