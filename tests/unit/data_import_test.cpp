/*
 * Runs the import of prompts.json into the SQLite prompts table and compares what it prints, which
 * rows it stores and whether it records schema_version in settings.json. The fixture lays out the
 * input files, run_import plays one application start, and Database opens the same database file
 * to read the rows back. State passes between these steps through the disk, so two calls of
 * run_import stand for two starts. Version 1 is written once the list has been dealt with, even if
 * single elements were dropped, while a list, database or settings file that cannot be read leaves
 * it unwritten. Table-driven tests delete the data folder before each case.
 */
#include "support/files.hpp"
#include "support/harness.hpp"

#include <data_migration/prompt_import.hpp>
#include <app/dispatcher.hpp>
#include <database/migrations.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// One stored prompt, with its members in the column order of the SELECT in rows(), which fills
// them by position. A new column has to go into the same place in both.
struct Row {
    std::string id;
    std::string name;
    std::string prompt;
    std::int64_t order;
    // NULL and an empty text are different stored values: a prompt without the key reads back as
    // nullopt, one with an empty shortcut as "".
    std::optional<std::string> shortcut;
    std::string provider;
    std::string model;
    std::int64_t show_diff;
    std::int64_t use_selected_text;
    std::int64_t created_at;
    std::int64_t updated_at;
    std::int64_t minimal_mode;
};

// A direct SQLite connection for seeding the database before an import and reading it afterwards,
// so the checks on the rows do not go through the import's own code.
class Database {
public:
    // SQLite's default open creates a missing file, so a test that expects the import to leave no
    // database must not build a Database on that path first.
    explicit Database(fs::path const& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        // Test databases need no durability; this keeps the tables of cases quick.
        sqlite3_exec(m_db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    }
    ~Database() { sqlite3_close(m_db); }

    // Applies the application's migrations in their list order. ASSERT_EQ returns from the
    // enclosing function, which is why this one is void and why the first failing step ends the
    // loop; the calling test itself carries on.
    void migrate()
    {
        for (auto const& migration : morvantix::database_migrations())
            ASSERT_EQ(sqlite3_exec(m_db, migration.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << migration.description;
    }

    // Void for the same ASSERT_EQ reason as migrate(). The text may hold several statements, and a
    // failure prints it.
    void exec(std::string const& sql) { ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // Sorting by rowid gives the order of insertion as long as nothing is deleted, so tests can
    // expect imported rows in the order of the file, after any seeded ones.
    std::vector<Row> rows()
    {
        std::vector<Row> rows;
        sqlite3_stmt* statement = nullptr;
        // The order column is quoted because ORDER is an SQL keyword. The column numbers used
        // below count from 0 in this list, so shortcut is 4 and minimal_mode is 11.
        sqlite3_prepare_v2(m_db,
            "SELECT id, name, prompt, \"order\", shortcut, provider, model, show_diff, use_selected_text, created_at, updated_at, "
            "minimal_mode FROM prompts ORDER BY rowid",
            -1, &statement, nullptr);
        // Only for columns that hold a value: sqlite3_column_text returns a null pointer for NULL,
        // and a std::string must not be built from that. The copy is needed because SQLite's
        // buffer lasts only until the next step.
        auto text = [&](int column) { return std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, column))); };
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row { text(0), text(1), text(2), sqlite3_column_int64(statement, 3), std::nullopt, text(5), text(6),
                sqlite3_column_int64(statement, 7), sqlite3_column_int64(statement, 8), sqlite3_column_int64(statement, 9),
                sqlite3_column_int64(statement, 10), sqlite3_column_int64(statement, 11) };
            // The shortcut was set to nullopt above and is filled only here, once the column is
            // known not to be NULL.
            if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
                row.shortcut = text(4);
            rows.push_back(std::move(row));
        }
        // The statement has to go before the destructor runs, since sqlite3_close refuses to close
        // a connection that still has an unfinalized statement.
        sqlite3_finalize(statement);
        return rows;
    }

    std::vector<std::string> ids()
    {
        std::vector<std::string> ids;
        for (auto const& row : rows())
            ids.push_back(row.id);
        return ids;
    }

private:
    sqlite3* m_db { nullptr };
};

// Gives each test its own DataHome and the helpers to fill it. The data folder does not exist
// until a test or the import creates it, so a test that calls write_prompts or write_settings
// directly creates the folder first.
class PromptImport : public ::testing::Test {
protected:
    fs::path data() const { return m_dirs.folder(); }
    fs::path database_path() const { return m_dirs.database(); }

    // The database as the SQL service leaves it at start-up.
    void create_migrated_database(std::vector<std::string> const& statements = {})
    {
        // SQLite can create the database file but not its parent folder.
        fs::create_directories(data());
        // The connection is local, so it is closed before the import opens the same file.
        Database db(database_path());
        db.migrate();
        for (auto const& sql : statements)
            db.exec(sql);
    }

    // Puts the list under the "prompts" key the import looks for. dump() can only produce
    // well-formed JSON, so tests of broken input write the raw text with write_text instead.
    void write_prompts(Json const& list) { write_text(data() / "prompts.json", Json { { "prompts", list } }.dump()); }
    void write_settings(std::string const& text) { write_text(data() / "settings.json", text); }
    Json settings() const { return Json::parse(read_text(data() / "settings.json")); }
    // The file is looked for first because settings() has to parse it, and a start that recorded
    // nothing may have left no settings.json at all.
    bool has_schema_version() const
    {
        return fs::exists(data() / "settings.json") && settings().contains("schema_version");
    }

    // One start: the store documents are read afresh.
    Output run_import()
    {
        shell::Stores stores(data(), nullptr);
        return capture([&] { morvantix::run_schema_migrations(stores); });
    }
    std::int32_t read_version() const
    {
        // A new Stores makes this report what is on disk, not what an earlier run held. Opening a
        // damaged settings.json moves it aside, so calling this before run_import can change what
        // the import finds.
        shell::Stores stores(data(), nullptr);
        return morvantix::read_schema_version(stores);
    }
    // The name a damaged store file was moved to, or "" when there is none.
    std::string moved_aside(std::string const& name) const
    {
        // Only the prefix is compared because the rest of the name is not fixed. Directory order
        // is unspecified, so the answer is definite only while at most one such file exists. The
        // data folder must exist, or the iterator throws.
        for (auto const& entry : fs::directory_iterator(data())) {
            auto file = entry.path().filename().string();
            if (file.starts_with(name + ".damaged-"))
                return file;
        }
        return "";
    }

private:
    test_support::DataHome m_dirs { "morvantix-import-" };
};

TEST_F(PromptImport, FirstStartWithoutAnyDataRecordsTheVersion)
{
    // Not even the data folder exists yet. The import creates what it needs and treats a missing
    // list as finished work, so later starts do not look for one again.
    auto output = run_import();
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "No prompts to migrate or error loading: No prompts key in store",
                              "Migrations complete",
                          }));
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(settings()["schema_version"], 1);
    EXPECT_TRUE(settings()["schema_version"].is_number_integer());
}

TEST_F(PromptImport, LoadingOutcomes)
{
    struct Case {
        char const* name;
        std::optional<std::string> file; // none: no prompts.json; "<dir>", "<fifo>", "<1 GB>": planted in its place
        std::string reason;
        bool recorded;
    };
    // The last column separates two kinds of failure. A file that was read but holds no usable
    // list is final and the version is recorded; a file that could not be read or parsed is not.
    // In the "not JSON" case the text is 13 bytes long, so byte 14 is the point just past its end.
    Case const cases[] {
        { "missing file", std::nullopt, "No prompts key in store", true },
        { "blank file", " \n", "No prompts key in store", true },
        { "no key", R"({"other": []})", "No prompts key in store", true },
        // A list that cannot be read stays where it is, and the import is tried again at the next start.
        { "not JSON", "{\"prompts\": [", "Failed to load prompts store: prompts.json is not valid JSON (at byte 14)", false },
        { "top level a list", "[1, 2]", "Failed to load prompts store: prompts.json is not a JSON object", false },
        { "key holds an object", R"({"prompts": {"id": "a"}})", "Failed to parse prompts: invalid type: map, expected a sequence", true },
        { "key holds a text", R"({"prompts": "a"})", "Failed to parse prompts: invalid type: string \"a\", expected a sequence", true },
        { "key holds null", R"({"prompts": null})", "Failed to parse prompts: invalid type: null, expected a sequence", true },
        { "cannot be read", "<dir>", "Failed to load prompts store: failed to read prompts.json: Is a directory", false },
        { "a FIFO", "<fifo>", "Failed to load prompts store: failed to read prompts.json: not a regular file", false },
        { "larger than a store may hold", "<1 GB>", "Failed to load prompts store: failed to read prompts.json: larger than 16 MiB", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        // The planted kinds need more than a text file. Opening a FIFO for reading normally waits
        // for a writer, so an import that did not check the file type first would hang in that
        // case instead of failing.
        if (c.file && *c.file == "<dir>")
            fs::create_directories(data() / "prompts.json");
        else if (c.file && *c.file == "<fifo>")
            test_support::plant(data() / "prompts.json", test_support::Planted::Fifo);
        else if (c.file && *c.file == "<1 GB>")
            test_support::plant(data() / "prompts.json", test_support::Planted::Sparse);
        else if (c.file)
            write_text(data() / "prompts.json", *c.file);

        auto output = run_import();
        auto aside = moved_aside("prompts.json");
        auto const& reason = c.reason;
        std::vector<std::string> expected {
            "Running migrations from version 0 to 1",
            "Starting prompts migration to SQLite...",
            "No prompts to migrate or error loading: " + reason,
        };
        if (c.recorded)
            expected.push_back("Migrations complete");
        EXPECT_EQ(output.out, lines(expected));
        EXPECT_EQ(output.err, "");
        // Read, never moved or changed: the next start reads it again.
        EXPECT_EQ(aside, "");
        // The angle-bracket names mark planted entries that have no text to compare.
        if (c.file && !c.file->starts_with("<"))
            EXPECT_EQ(read_text(data() / "prompts.json"), *c.file);
        EXPECT_EQ(has_schema_version(), c.recorded);
        // None of these outcomes may open the database, because opening it would create the file.
        EXPECT_FALSE(fs::exists(database_path()));
    }
}

TEST_F(PromptImport, AnUnreadableListIsTriedAgainAtTheNextStart)
{
    // A folder in the file's place makes the read fail. It is empty, so fs::remove can take it
    // away before the second start. The migrated database is created only then, because the first
    // start never gets as far as opening one.
    fs::create_directories(data() / "prompts.json");
    run_import();
    fs::remove(data() / "prompts.json");
    create_migrated_database();
    write_prompts(Json::array({ { { "id", "a" }, { "name", "A" } } }));

    auto output = run_import();
    EXPECT_NE(output.out.find("Migrated prompt: a\n"), std::string::npos);
    EXPECT_EQ(settings()["schema_version"], 1);
}

// JSON that a strict reader refuses is no damage to the prompts: an unpaired
// surrogate escape reads as U+FFFD, and what nests deeply inside a member the
// import does not use is passed over, element by element.
TEST_F(PromptImport, AListAStrictReaderRefusesIsReadElementByElement)
{
    create_migrated_database();
    // One array nested 300 levels deep. It is placed in an unused member of an element, inside an
    // object in such a member, and beside the list at the top level, so each place has to be
    // passed over.
    std::string const deep = std::string(300, '[') + std::string(300, ']');
    write_text(data() / "prompts.json",
        R"({"prompts": [{"id": "a", "name": "Lone \ud800 half", "prompt": "p {{input}}", "extra": )" + deep + R"(},)"
        R"( {"id": "b", "name": "Low \udc00 and pair \ud83d\ude00", "prompt": "q", "order": 1, "nested": {"x": )" + deep + R"(}}],)"
        R"( "other": )" + deep + "}");

    auto output = run_import();
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "Migrating 2 prompts...",
                              "Migrated prompt: a",
                              "Migrated prompt: b",
                              "Prompts migration complete",
                              "Migrations complete",
                          }));
    EXPECT_EQ(output.err, "");
    auto rows = Database(database_path()).rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Lone \uFFFD half");
    EXPECT_EQ(rows[1].name, "Low \uFFFD and pair \U0001F600");
    EXPECT_EQ(settings()["schema_version"], 1);
}

// The store moves a damaged file aside when it opens it; the import does not
// open prompts.json as a store, so the list waits for a start that can read it.
TEST_F(PromptImport, AListThatCannotBeReadIsKeptForTheNextStart)
{
    create_migrated_database();
    std::string const damaged = R"({"prompts": [{"id": "a", "name": "A"}, )";
    write_text(data() / "prompts.json", damaged);
    run_import();
    EXPECT_FALSE(has_schema_version());
    EXPECT_EQ(read_text(data() / "prompts.json"), damaged);

    // Completes the same text into valid JSON. Finding "Migrated prompt: a" below also proves that
    // the first start stored nothing from the readable beginning, since a stored id would print
    // "already exists" instead.
    write_text(data() / "prompts.json", damaged + R"({"id": "b", "name": "B"}]})");
    auto output = run_import();
    EXPECT_NE(output.out.find("Migrated prompt: a\nMigrated prompt: b\n"), std::string::npos) << output.out;
    EXPECT_EQ(settings()["schema_version"], 1);
}

TEST_F(PromptImport, AnEmptyListRecordsTheVersionWithoutOpeningTheDatabase)
{
    fs::create_directories(data());
    write_prompts(Json::array());
    auto output = run_import();
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "No prompts to migrate",
                              "Migrations complete",
                          }));
    // The empty list is noticed before the database is opened, so no file is created for it.
    EXPECT_FALSE(fs::exists(database_path()));
    EXPECT_EQ(settings()["schema_version"], 1);
}

TEST_F(PromptImport, BlankNamesAndExistingIdsAreSkipped)
{
    // Seeds an id that the file also contains, to show which of the two survives.
    create_migrated_database({ "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('kept', 'Stored', 'p', 1, 1)" });
    // The id "first" appears twice, so its second element must be checked against a row inserted
    // moments earlier in the same run. The name of "tabs" holds a no-break space and an
    // ideographic space, which count as blank just like ASCII whitespace.
    write_prompts(Json::array({
        { { "id", "first" }, { "name", "First" }, { "prompt", "Fix {{input}}" } },
        { { "id", "blank" }, { "name", "   " } },
        { { "id", "kept" }, { "name", "From the file" } },
        { { "id", "first" }, { "name", "Again" } },
        { { "id", "tabs" }, { "name", "\t\u00a0\u3000\n" } },
    }));

    auto output = run_import();
    // The announced count is the length of the list, taken before anything is skipped: 5
    // announced, 1 stored.
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "Migrating 5 prompts...",
                              "Migrated prompt: first",
                              "Skipping prompt with empty name: \"blank\"",
                              "Prompt kept already exists, skipping",
                              "Prompt first already exists, skipping",
                              "Skipping prompt with empty name: \"tabs\"",
                              "Prompts migration complete",
                              "Migrations complete",
                          }));
    EXPECT_EQ(output.err, "");
    auto rows = Database(database_path()).rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "kept");
    EXPECT_EQ(rows[0].name, "Stored"); // an existing id always wins over the file
    EXPECT_EQ(rows[1].id, "first");
    EXPECT_EQ(rows[1].name, "First");
    EXPECT_EQ(settings()["schema_version"], 1);
}

TEST_F(PromptImport, TheSkippedIdIsQuotedWithEscapes)
{
    // The message for a blank name prints the id in quotes with escapes, while the other messages
    // print it bare, so an empty name is what brings the quoted form out.
    struct Case {
        std::string id;
        std::string printed;
    };
    Case const cases[] {
        { "abc", "\"abc\"" },
        { "", "\"\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "line\nbreak\ttab\rret", "\"line\\nbreak\\ttab\\rret\"" },
        { std::string("nul\0x", 5), "\"nul\\0x\"" },
        { "\x1b[0m", "\"\\u{1b}[0m\"" },
        { "caf\u00e9", "\"caf\u00e9\"" },
    };
    for (auto const& c : cases) {
        fs::remove_all(data());
        create_migrated_database();
        write_prompts(Json::array({ { { "id", c.id }, { "name", "" } } }));
        auto output = run_import();
        // The leading and trailing newlines tie the match to one whole line of output.
        EXPECT_NE(output.out.find("\nSkipping prompt with empty name: " + c.printed + "\n"), std::string::npos) << output.out;
    }
}

TEST_F(PromptImport, AbsentAndNullKeysTakeTheirDefaults)
{
    create_migrated_database();
    // An explicit null must act like an absent key for every optional member, and an unknown key
    // must not make the element malformed. Compare a null name, which is an error.
    write_prompts(Json::array({
        { { "id", "bare" }, { "name", "Bare" } },
        { { "id", "nulls" }, { "name", "Nulls" }, { "prompt", nullptr }, { "order", nullptr }, { "shortcut", nullptr },
            { "provider", nullptr }, { "model", nullptr }, { "showDiff", nullptr }, { "useSelectedText", nullptr },
            { "createdAt", nullptr }, { "updatedAt", nullptr }, { "unknownKey", "ignored" } },
    }));
    // Times are stored in milliseconds since the epoch. Both bounds are cut to the same unit, so
    // the inclusive comparisons below hold even if the whole import falls within one millisecond.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    run_import();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    auto rows = Database(database_path()).rows();
    ASSERT_EQ(rows.size(), 2u);
    for (auto const& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.prompt, "");
        EXPECT_EQ(row.order, 0);
        EXPECT_EQ(row.shortcut, std::nullopt);
        EXPECT_EQ(row.provider, "openai");
        EXPECT_EQ(row.model, "gpt-5-nano");
        EXPECT_EQ(row.show_diff, 0);
        EXPECT_EQ(row.use_selected_text, 1);
        EXPECT_EQ(row.minimal_mode, 0);
        EXPECT_GE(row.created_at, before);
        EXPECT_LE(row.created_at, after);
        EXPECT_EQ(row.updated_at, rows[0].created_at); // one moment for the whole list
        EXPECT_EQ(row.created_at, rows[0].created_at);
    }
}

TEST_F(PromptImport, GivenValuesAreStoredAsTheyAre)
{
    create_migrated_database();
    // Values a conversion could quietly change: padding around a name, an empty shortcut, negative
    // numbers, the largest 32-bit order, and 9007199254740993, which is 2^53 + 1 and would lose
    // its last digit if it passed through a double.
    write_prompts(Json::array({
        { { "id", "full" }, { "name", "  Padded  " }, { "prompt", "Translate {{input}}" }, { "order", -7 },
            { "shortcut", "" }, { "provider", "openrouter" }, { "model", "openai/gpt-5" }, { "showDiff", true },
            { "useSelectedText", false }, { "createdAt", -5 }, { "updatedAt", 9007199254740993LL } },
        { { "id", "keys" }, { "name", "Keys" }, { "shortcut", "CommandOrControl+Shift+K" }, { "order", 2147483647 } },
    }));
    run_import();
    auto rows = Database(database_path()).rows();
    ASSERT_EQ(rows.size(), 2u);
    // Whitespace matters only for deciding whether a name is blank; the stored name is not
    // trimmed.
    EXPECT_EQ(rows[0].name, "  Padded  ");
    EXPECT_EQ(rows[0].prompt, "Translate {{input}}");
    EXPECT_EQ(rows[0].order, -7);
    EXPECT_EQ(rows[0].shortcut, std::optional<std::string>(""));
    EXPECT_EQ(rows[0].provider, "openrouter");
    EXPECT_EQ(rows[0].model, "openai/gpt-5");
    EXPECT_EQ(rows[0].show_diff, 1);
    EXPECT_EQ(rows[0].use_selected_text, 0);
    EXPECT_EQ(rows[0].created_at, -5);
    EXPECT_EQ(rows[0].updated_at, 9007199254740993LL);
    EXPECT_EQ(rows[1].shortcut, std::optional<std::string>("CommandOrControl+Shift+K"));
    EXPECT_EQ(rows[1].order, 2147483647);
}

TEST_F(PromptImport, AMalformedElementIsPrintedAndSkipped)
{
    struct Case {
        Json element;
        std::string error;
    };
    // A wrong JSON type reads "invalid type", while an integer outside the range reads "invalid
    // value". The order limits are tested one step outside 32 bits, at 2147483648 and -2147483649.
    // A floating point number is refused even when whole: createdAt 1.0 is an error and prints as
    // `1`.
    Case const cases[] {
        { { { "name", "No id" } }, "missing field `id`" },
        { { { "id", "x" } }, "missing field `name`" },
        { { { "id", "x" }, { "name", nullptr } }, "invalid type: null, expected a string for key `name`" },
        { { { "id", 5 }, { "name", "N" } }, "invalid type: integer `5`, expected a string for key `id`" },
        { { { "id", "x" }, { "name", "N" }, { "order", "1" } }, "invalid type: string \"1\", expected i32 for key `order`" },
        { { { "id", "x" }, { "name", "N" }, { "order", 1.5 } }, "invalid type: floating point `1.5`, expected i32 for key `order`" },
        { { { "id", "x" }, { "name", "N" }, { "order", 2147483648LL } }, "invalid value: integer `2147483648`, expected i32 for key `order`" },
        { { { "id", "x" }, { "name", "N" }, { "order", -2147483649LL } }, "invalid value: integer `-2147483649`, expected i32 for key `order`" },
        { { { "id", "x" }, { "name", "N" }, { "createdAt", 1.0 } }, "invalid type: floating point `1`, expected i64 for key `createdAt`" },
        { { { "id", "x" }, { "name", "N" }, { "updatedAt", 18446744073709551615ULL } },
            "invalid value: integer `18446744073709551615`, expected i64 for key `updatedAt`" },
        { { { "id", "x" }, { "name", "N" }, { "showDiff", "yes" } }, "invalid type: string \"yes\", expected a boolean for key `showDiff`" },
        { { { "id", "x" }, { "name", "N" }, { "useSelectedText", 1 } }, "invalid type: integer `1`, expected a boolean for key `useSelectedText`" },
        { { { "id", "x" }, { "name", "N" }, { "shortcut", false } }, "invalid type: boolean `false`, expected a string for key `shortcut`" },
        { 42, "invalid type: integer `42`, expected struct OldPrompt" },
        { Json::array({ "x" }), "invalid type: sequence, expected struct OldPrompt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.element.dump());
        fs::remove_all(data());
        create_migrated_database();
        // The bad element sits between two good ones, so the test shows that the loop goes on
        // after it. Indexes count from 0, which makes it index 1.
        write_prompts(Json::array({ { { "id", "before" }, { "name", "Before" } }, c.element, { { "id", "after" }, { "name", "After" } } }));

        auto output = run_import();
        EXPECT_EQ(output.out, lines({
                                  "Running migrations from version 0 to 1",
                                  "Starting prompts migration to SQLite...",
                                  "Migrating 3 prompts...",
                                  "Migrated prompt: before",
                                  "Skipping malformed prompt at index 1: " + c.error,
                                  "Migrated prompt: after",
                                  "Prompts migration complete",
                                  "Migrations complete",
                              }));
        EXPECT_EQ(Database(database_path()).ids(), (std::vector<std::string> { "before", "after" }));
        // A skipped element does not hold back the version, so it is not tried again at the next
        // start.
        EXPECT_EQ(settings()["schema_version"], 1);
    }
}

TEST_F(PromptImport, TheRecordedVersionDecidesWhetherTheImportRuns)
{
    struct Case {
        std::string stored; // the settings.json text; empty: no file
        std::int32_t read;
    };
    // Only an integer that fits 32 bits counts as a version. Everything else reads as 0 and lets
    // the import run: 1.0, "1", true, null and 3000000000 alike. A negative integer is kept as it
    // is, and 2, which is above the target, means there is nothing to do.
    Case const cases[] {
        { "", 0 },
        { R"({})", 0 },
        { R"({"schema_version": 1})", 1 },
        { R"({"schema_version": 2})", 2 },
        { R"({"schema_version": 0})", 0 },
        { R"({"schema_version": -3})", -3 },
        { R"({"schema_version": 1.0})", 0 },
        { R"({"schema_version": 1.5})", 0 },
        { R"({"schema_version": "1"})", 0 },
        { R"({"schema_version": true})", 0 },
        { R"({"schema_version": null})", 0 },
        { R"({"schema_version": 3000000000})", 0 },
        { R"({"schema_version": 1)", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all(data());
        // With the row already present, a repeated import prints "already exists" and changes
        // nothing, so the expected output is the same for each version below 1.
        create_migrated_database({ "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'A', '', 1, 1)" });
        write_prompts(Json::array({ { { "id", "a" }, { "name", "A" } } }));
        if (!c.stored.empty())
            write_settings(c.stored);
        // This call has to come before the import for the truncated last case: it moves the
        // damaged file aside, so the import then starts without a settings.json and can record the
        // version.
        EXPECT_EQ(read_version(), c.read);

        auto output = run_import();
        // An up-to-date version ends the run before any output, and settings.json must keep its
        // exact text.
        if (c.read >= 1) {
            EXPECT_EQ(output.out, "");
            EXPECT_EQ(read_text(data() / "settings.json"), c.stored);
            continue;
        }
        EXPECT_EQ(output.out, lines({
                                  "Running migrations from version " + std::to_string(c.read) + " to 1",
                                  "Starting prompts migration to SQLite...",
                                  "Migrating 1 prompts...",
                                  "Prompt a already exists, skipping",
                                  "Prompts migration complete",
                                  "Migrations complete",
                              }));
        EXPECT_EQ(settings()["schema_version"], 1);
    }
}

TEST_F(PromptImport, RecordingTheVersionKeepsTheOtherSettings)
{
    fs::create_directories(data());
    // There is no prompts.json here, so the import passes quickly to recording the version, which
    // must replace that one member and leave its neighbours alone.
    write_settings(R"({"DEBUG_MODE_ENABLED": true, "schema_version": 0, "onboarding": {"completed": true}})");
    run_import();
    EXPECT_EQ(settings(), Json::parse(R"({"DEBUG_MODE_ENABLED": true, "schema_version": 1, "onboarding": {"completed": true}})"));
}

TEST_F(PromptImport, StepFailuresLeaveTheVersionUnrecorded)
{
    struct Case {
        char const* name;
        fs::path blocked; // a folder where this file is expected
        std::string error;
        bool imported;
    };
    // The two cases fail at different ends of the run. A blocked database stops it before any
    // prompt is stored; a blocked settings.json is reported only after the prompts are in, when
    // the version is to be recorded.
    Case const cases[] {
        { "database", "morvantix.db", "Migration error (non-fatal): Failed to open database: unable to open database file", false },
        { "settings", "settings.json",
            "Migration error (non-fatal): Failed to load settings store: failed to read settings.json: Is a directory", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        // The database case must not create the real file, because a folder is about to take its
        // name.
        if (c.imported)
            create_migrated_database();
        fs::create_directories(data() / c.blocked);
        write_prompts(Json::array({ { { "id", "a" }, { "name", "A" } } }));

        auto output = run_import();
        EXPECT_EQ(output.err, c.error + "\n");
        EXPECT_EQ(output.out.find("Migrations complete"), std::string::npos);
        EXPECT_EQ(output.out.find("Migrated prompt: a") != std::string::npos, c.imported);
        // With the version still reading 0, the next start runs the import again; prompts already
        // stored are then skipped by their ids.
        EXPECT_EQ(read_version(), 0);
    }
}

// A damaged settings.json is kept beside, never replaced by one that records
// the version; the next start, with the file gone, runs the import again.
TEST_F(PromptImport, ADamagedSettingsFileIsKeptAndTheVersionLeftUnrecorded)
{
    create_migrated_database();
    write_prompts(Json::array({ { { "id", "a" }, { "name", "A" } } }));
    write_settings("{not json");

    auto output = run_import();
    auto aside = moved_aside("settings.json");
    ASSERT_FALSE(aside.empty());
    // The new name is taken from the disk because it cannot be predicted. Byte 3 is the "o" of
    // "{not json": the "n" before it could still begin null, so the parser fails one character
    // later.
    auto damage = "settings.json was damaged (not valid JSON (at byte 3)) and was moved to " + aside;
    // The damage is reported twice, first by the store when it opens the file and then by the
    // migration when it gives up recording the version.
    EXPECT_EQ(output.err, lines({
                              "store: " + damage + "; starting from an empty document",
                              "Migration error (non-fatal): Failed to load settings store: " + damage,
                          }));
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "Migrating 1 prompts...",
                              "Migrated prompt: a",
                              "Prompts migration complete",
                          }));
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    EXPECT_EQ(read_text(data() / aside), "{not json");

    // The second start finds no settings.json, reads version 0 and repeats the import. The stored
    // row makes that harmless, and this time the version can be written.
    auto again = run_import();
    EXPECT_NE(again.out.find("Prompt a already exists, skipping\n"), std::string::npos) << again.out;
    EXPECT_EQ(settings(), Json::parse(R"({"schema_version": 1})"));
    EXPECT_EQ(read_text(data() / aside), "{not json");
}

TEST_F(PromptImport, AFolderThatCannotBeCreatedIsReported)
{
    // Writes a plain file at the folder's own path, so creating the folder must fail.
    write_text(data(), "a file where the data folder belongs");
    auto output = run_import();
    EXPECT_EQ(output.out, "");
    // Calling rfind with position 0 tests for a prefix. The system's own error text follows it and
    // is left unchecked.
    EXPECT_EQ(output.err.rfind("Migration error (non-fatal): Failed to create app data dir: ", 0), 0u) << output.err;
}

TEST_F(PromptImport, AFailedInsertCostsOnlyItsElement)
{
    // Without the table both the look-up and the insert fail; the look-up counts as "not there".
    fs::create_directories(data());
    // A valid database with some other table lets the open succeed, so the failure appears at each
    // element and not at the start as in the blocked case.
    Database(database_path()).exec("CREATE TABLE unrelated (x)");
    write_prompts(Json::array({ { { "id", "a" }, { "name", "A" } }, { { "id", "b" }, { "name", "B" } } }));

    auto output = run_import();
    EXPECT_EQ(output.err, lines({
                              "Failed to migrate prompt a: no such table: prompts",
                              "Failed to migrate prompt b: no such table: prompts",
                          }));
    EXPECT_EQ(output.out, lines({
                              "Running migrations from version 0 to 1",
                              "Starting prompts migration to SQLite...",
                              "Migrating 2 prompts...",
                              "Prompts migration complete",
                              "Migrations complete",
                          }));
    // Failed inserts count like skipped elements: the version is recorded, and a later start does
    // not try them again.
    EXPECT_EQ(settings()["schema_version"], 1);
}

// Kept at namespace scope so that the lambda below can use it without a capture.
constexpr morvantix::CommandEntry k_status_table[] {
    { "get_migration_status", morvantix::Runs::Inline, morvantix::get_migration_status },
};

TEST_F(PromptImport, StatusReportsTheRecordedVersion)
{
    // The application in the harness works on the same data folder as the fixture, which is why
    // write_settings further down can change what its command reports.
    test_support::Harness harness { [](shell::Builder& builder) {
        builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_status_table, app, call); });
    } };
    auto before = harness.call("main", "get_migration_status");
    ASSERT_TRUE(before.ok);
    // As the page reads it, the members in their order.
    EXPECT_EQ(before.value.dump(), R"({"current_version":0,"target_version":1,"is_current":false})");

    // The output is captured only to keep it out of the test log.
    capture([&] { morvantix::run_schema_migrations(harness.app()); });
    auto after = harness.call("main", "get_migration_status");
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.value, Json::parse(R"({"current_version": 1, "target_version": 1, "is_current": true})"));

    // The file is changed behind the running application. The next call must report -2, so the
    // command may not answer from the version 1 recorded a moment ago.
    write_settings(R"({"schema_version": -2})");
    EXPECT_EQ(harness.call("main", "get_migration_status").value,
        Json::parse(R"({"current_version": -2, "target_version": 1, "is_current": false})"));
}

} // namespace
