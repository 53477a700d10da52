// The core's one way to open SQLite, and its one reader of the prompts table.
#include "support/files.hpp"

#include <database/connection.hpp>
#include <database/prompts.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using morvantix::database::Access;
using morvantix::database::Connection;
using morvantix::database::PromptReading;
using morvantix::database::PromptRow;
using morvantix::database::PromptsFailure;
using morvantix::database::read_prompts;
using morvantix::database::Statement;

// Through the connection under test: Create makes the file, as sqlite3_open does.
void execute(fs::path const& database, std::string const& sql)
{
    // Access::Create makes the file when it is absent, so a test can seed a path that does not
    // exist yet. The ASSERT on the next lines leaves only this helper, not the test that called
    // it: after a failed open the test goes on without its data.
    auto connection = Connection::open(database, Access::Create);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(connection->get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // sqlite3_exec allocates the message and the caller must free it; on success the pointer is
    // still null, which sqlite3_free accepts.
    sqlite3_free(error);
}

// The table as the migrations leave it, in the columns the readers take.
constexpr char const* k_prompts_table = R"(CREATE TABLE prompts (
    id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, shortcut TEXT, use_selected_text INTEGER NOT NULL DEFAULT 1,
    minimal_mode INTEGER NOT NULL DEFAULT 0, provider TEXT NOT NULL DEFAULT 'openai',
    model TEXT NOT NULL DEFAULT 'gpt-5-nano', "order" INTEGER NOT NULL DEFAULT 0);)";

// The folder must stay declared before the path, since members are initialised in that order and
// the path is built from the folder. The database file itself does not exist until a test creates
// it.
struct DatabaseAccess : ::testing::Test {
    test_support::TempFolder folder { "morvantix-database-" };
    fs::path path { folder.path() / "morvantix.db" };

    // Gives nullopt on success and SQLite's own message on failure. Each success adds one row to
    // t, and IF NOT EXISTS lets a second call reach its INSERT, so the number of rows tells how
    // many writes got through.
    std::optional<std::string> write(Connection const& connection)
    {
        char* error = nullptr;
        int rc = sqlite3_exec(connection.get(), "CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);", nullptr,
            nullptr, &error);
        std::optional<std::string> why;
        if (rc != SQLITE_OK)
            why = error ? error : "failed";
        // The message has been copied into the string by now, so freeing it leaves the result
        // intact.
        sqlite3_free(error);
        return why;
    }
};

TEST_F(DatabaseAccess, EachAccessOpensWhatItSays)
{
    // The two modes that need an existing file are tried first, because once Create has run the
    // path is no longer absent.
    EXPECT_FALSE(Connection::open(path, Access::ReadOnly).has_value());
    auto absent = Connection::open(path, Access::ReadWrite);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), "unable to open database file");
    EXPECT_FALSE(fs::exists(path)) << "only Create makes the file";

    {
        // The inner blocks end each connection's life before the next mode opens the same file.
        auto made = Connection::open(path, Access::Create);
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(write(*made), std::nullopt);
    }
    {
        auto writable = Connection::open(path, Access::ReadWrite);
        ASSERT_TRUE(writable.has_value()) << writable.error();
        EXPECT_EQ(write(*writable), std::nullopt);
    }
    auto readable = Connection::open(path, Access::ReadOnly);
    ASSERT_TRUE(readable.has_value()) << readable.error();
    EXPECT_EQ(write(*readable), "attempt to write a readonly database");
    Statement count(readable->get(), "SELECT count(*) FROM t");
    ASSERT_TRUE(count);
    ASSERT_EQ(count.step(), SQLITE_ROW);
    // One row came from the Create connection and one from the ReadWrite one; the refused write
    // added none.
    EXPECT_EQ(sqlite3_column_int(count.get(), 0), 2);

    // A statement that fails to compile tests false, and the reason is then read from the
    // connection it was prepared on.
    Statement wrong(readable->get(), "SELECT absent FROM t");
    EXPECT_FALSE(wrong);
    EXPECT_EQ(readable->error_text(), "no such column: absent");
}

TEST_F(DatabaseAccess, AMovedConnectionIsClosedOnce)
{
    auto opened = Connection::open(path, Access::Create);
    ASSERT_TRUE(opened.has_value());
    Connection moved(std::move(*opened));
    // Both objects are destroyed at the end of the test, so the moved-from one must hold no
    // handle, while the write below shows that the new owner's handle still works.
    EXPECT_EQ(opened->get(), nullptr);
    EXPECT_EQ(write(moved), std::nullopt);
}

struct PromptsTable : DatabaseAccess {
    // Creates the table as well as the rows, so it can run only once per database file: a second
    // call would fail on CREATE TABLE.
    void fill(std::string const& rows) { execute(path, std::string(k_prompts_table) + rows); }
};

TEST_F(PromptsTable, FailuresSayWhichStep)
{
    struct Case {
        char const* name;
        std::optional<std::string> sql; // none: no file at all
        PromptsFailure::Step step;
        std::string text;
    };
    Case const cases[] {
        { "no file", std::nullopt, PromptsFailure::Step::Missing, "" },
        { "no table", "CREATE TABLE other (x);", PromptsFailure::Step::Prepare, "no such table: prompts" },
        { "no column", "CREATE TABLE prompts (id TEXT, name TEXT);", PromptsFailure::Step::Prepare,
            "no such column: use_selected_text" },
    };
    for (auto const& c : cases) {
        // Each case starts without the file the previous one left; removing a file that is not
        // there is no error.
        fs::remove(path);
        if (c.sql)
            execute(path, *c.sql);
        auto read = read_prompts(path, PromptReading::Menu);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().step, c.step) << c.name;
        EXPECT_EQ(read.error().text, c.text) << c.name;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "absent.db"));
    auto absent = read_prompts(folder.path() / "absent.db", PromptReading::Report);
    ASSERT_FALSE(absent.has_value());
    EXPECT_FALSE(fs::exists(folder.path() / "absent.db")) << "a reader never makes the database";

    // What stands at the path and is no database fails at its first read.
    test_support::write_text(path, "not a database, only text that is long enough to be read as a header");
    // SQLite does not read the file's header on opening it, so the open succeeds and the error
    // appears when the query is prepared, not as Missing.
    auto garbage = read_prompts(path, PromptReading::Shortcuts);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().step, PromptsFailure::Step::Prepare);
    EXPECT_EQ(garbage.error().text, "file is not a database");
}

TEST_F(PromptsTable, EachReadingTakesItsRowsAndColumns)
{
    fill(R"(
        INSERT INTO prompts VALUES ('b', 'Second', 'Alt+B', 1, 0, 'openai', 'gpt-5', 2);
        INSERT INTO prompts VALUES ('a', 'First', NULL, 0, 1, 'openrouter', 'm', 1);
        INSERT INTO prompts VALUES ('e', 'Empty', '', 1, 0, 'openai', 'gpt-5', 3);
        INSERT INTO prompts VALUES ('s', 'Spaces', '  ', 1, 1, 'openai', 'gpt-5', 4);
    )");
    auto menu = read_prompts(path, PromptReading::Menu);
    ASSERT_TRUE(menu.has_value());
    // Rows go in as b, a, e, s and are expected as a, b, e, s, the sequence of both "order" and
    // id. Columns this reading does not take keep their defaults: b has no shortcut here although
    // the table holds Alt+B.
    EXPECT_EQ(*menu, (std::vector<PromptRow> {
                         { "a", "First", std::nullopt, false, true, "", "" },
                         { "b", "Second", std::nullopt, true, false, "", "" },
                         { "e", "Empty", std::nullopt, true, false, "", "" },
                         { "s", "Spaces", std::nullopt, true, true, "", "" },
                     }));

    // A blank shortcut is the caller's to judge; an empty or NULL one is no shortcut.
    auto shortcuts = read_prompts(path, PromptReading::Shortcuts);
    ASSERT_TRUE(shortcuts.has_value());
    // Sorted by id first, so the test does not depend on the sequence in which this reading
    // returns its rows.
    std::ranges::sort(*shortcuts, {}, &PromptRow::id);
    EXPECT_EQ(*shortcuts, (std::vector<PromptRow> {
                              { "b", "", "Alt+B", true, false, "", "" },
                              { "s", "", "  ", true, true, "", "" },
                          }));

    auto report = read_prompts(path, PromptReading::Report);
    ASSERT_TRUE(report.has_value());
    // This reading keeps the stored difference between NULL and empty: a has no shortcut, e has an
    // empty one. It does not take minimal_mode, so s shows false although its row holds 1.
    EXPECT_EQ(*report, (std::vector<PromptRow> {
                           { "a", "First", std::nullopt, false, false, "openrouter", "m" },
                           { "b", "Second", "Alt+B", true, false, "openai", "gpt-5" },
                           { "e", "Empty", "", true, false, "openai", "gpt-5" },
                           { "s", "Spaces", "  ", true, false, "openai", "gpt-5" },
                       }));
}

TEST_F(PromptsTable, RowsNotOfTheTablesTypesAreLeftOut)
{
    // Without a declared type a column keeps what it was given.
    execute(path, R"(CREATE TABLE prompts (id, name, shortcut, use_selected_text, minimal_mode, provider, model, "order");
        INSERT INTO prompts VALUES ('ok', 'Ok', 'Alt+O', 1, 0, 'p', 'm', 0);
        INSERT INTO prompts VALUES (7, 'Number id', 'Alt+N', 1, 0, 'p', 'm', 1);
        INSERT INTO prompts VALUES ('bytes', CAST('Name' AS BLOB), 'Alt+Y', 1, 0, 'p', 'm', 2);
        INSERT INTO prompts VALUES ('word', 'Word flag', 'Alt+W', 'yes', 0, 'p', 'm', 3);
        INSERT INTO prompts VALUES ('real', 'Real flag', 'Alt+R', 1.5, 0, 'p', 'm', 4);
        INSERT INTO prompts VALUES ('huge', 'Huge flag', 'Alt+H', 5000000000, 0, 'p', 'm', 5);
        INSERT INTO prompts VALUES ('edge', 'Edge flag', 'Alt+E', -2147483648, 2147483647, 'p', 'm', 6);
        INSERT INTO prompts VALUES ('model', 'Null model', 'Alt+M', 1, 0, 'p', NULL, 7);
        INSERT INTO prompts VALUES ('key', 'Blob shortcut', CAST('Alt+K' AS BLOB), 1, 0, 'p', 'm', 8);
    )");
    struct Case {
        PromptReading reading;
        std::vector<std::string> ids;
    };
    // A row is dropped only for a bad value in a column the reading takes. The BLOB name costs
    // 'bytes' its place in Menu but not in Shortcuts, the BLOB shortcut does the reverse to 'key',
    // and the NULL model matters only to Report. Flags must be integers that fit 32 bits:
    // 5000000000 is out, while 'edge', at both limits, stays.
    Case const cases[] {
        { PromptReading::Menu, { "ok", "key", "edge", "model" } },
        { PromptReading::Shortcuts, { "ok", "bytes", "edge", "model" } },
        { PromptReading::Report, { "ok", "edge" } },
    };
    for (auto const& c : cases) {
        auto rows = read_prompts(path, c.reading);
        // Unfit rows do not make the reading fail; it still succeeds with the rest.
        ASSERT_TRUE(rows.has_value()) << int(c.reading);
        std::vector<std::string> ids;
        for (auto const& row : *rows)
            ids.push_back(row.id);
        std::ranges::sort(ids);
        // The cases are const, so a copy is sorted. With both sides sorted, only which ids come
        // back is compared, not their sequence.
        auto expected = c.ids;
        std::ranges::sort(expected);
        EXPECT_EQ(ids, expected) << int(c.reading);
    }
}

} // namespace
