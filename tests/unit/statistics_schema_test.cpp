// The statistics' indexes and word table beside the migrations: made at every
// start when missing, kept in step with the runs by any writer (one without
// count_words included), and recounted whole when they may have drifted.
#include "support/files.hpp"

#include <lib/migrations.hpp>
#include <lib/statistics_schema.hpp>

#include <shell/services/sql_functions.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// A connection as the sqlite3 shell or an earlier version opens the file:
// without count_words.
class Plain {
public:
    explicit Plain(std::filesystem::path const& path) { sqlite3_open(path.c_str(), &m_db); }
    ~Plain() { sqlite3_close(m_db); }
    Plain(Plain const&) = delete;
    Plain& operator=(Plain const&) = delete;

    void exec(std::string const& sql) const
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
    }

    // Each row's columns as texts ("NULL" for NULL), in the query's order.
    std::vector<std::vector<std::string>> rows(std::string const& sql) const
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
                row.emplace_back(text ? text : "NULL");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db { nullptr };
};

using Rows = std::vector<std::vector<std::string>>;

class StatisticsSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        Plain db(path());
        for (auto const& migration : morvantix::database_migrations())
            db.exec(migration.sql);
    }

    std::filesystem::path path() const { return m_folder.path() / "morvantix.db"; }

    void prepare() const
    {
        auto prepared = morvantix::prepare_statistics_schema(path());
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
    }

    static std::string insert(std::string const& id, std::int64_t created_at, std::string const& input, std::string const& result)
    {
        return "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) VALUES ('"
            + id + "', 'p', '', '" + input + "', '" + result + "', 'openai', 'm', " + std::to_string(created_at) + ");";
    }

    // The entries as (run, time, input words, output words), by run.
    Rows words() const { return Plain(path()).rows("SELECT run_id, created_at, input_words, output_words FROM prompt_run_words ORDER BY run_id"); }

private:
    test_support::TempFolder m_folder;
};

TEST_F(StatisticsSchema, CountsTheWordsOfTheRunsThatCameBeforeIt)
{
    Plain db(path());
    db.exec(insert("a", 10, "one two", "three") + insert("b", 20, " 東京\u3000大阪 ", "😀 ok\u00a0go") + insert("c", 30, "", ""));
    prepare();
    EXPECT_EQ(words(), (Rows { { "a", "10", "2", "1" }, { "b", "20", "2", "3" }, { "c", "30", "0", "0" } }));
    prepare();
    EXPECT_EQ(words(), (Rows { { "a", "10", "2", "1" }, { "b", "20", "2", "3" }, { "c", "30", "0", "0" } }));
    for (auto const* name : { "idx_prompt_runs_usage", "idx_prompt_runs_prompt_name", "idx_prompt_runs_model", "idx_prompt_run_words_created_at",
             "idx_prompt_run_words_uncounted", "prompt_runs_version", "prompt_runs_statistics_insert", "prompt_runs_statistics_delete", "prompt_runs_statistics_update" })
        EXPECT_EQ(db.rows(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"), (Rows { { "1" } })) << name;
    // The planner's statistics are there for the skip-scans.
    EXPECT_EQ(db.rows("SELECT count(*) > 0 FROM sqlite_stat1 WHERE idx = 'idx_prompt_runs_prompt_name'"), (Rows { { "1" } }));
}

TEST_F(StatisticsSchema, WritersWithoutCountWordsKeepTheEntriesInStepAndTheNextStartCountsThem)
{
    prepare();
    Plain db(path());
    struct Step {
        char const* what;
        std::string sql;
        Rows entries;
    };
    std::vector<Step> const steps {
        { "a new run has an entry without counts", insert("a", 10, "one two", "x") + insert("b", 20, "y", "z"),
            { { "a", "10", "NULL", "NULL" }, { "b", "20", "NULL", "NULL" } } },
        { "replacing a run replaces its entry", "INSERT OR REPLACE INTO prompt_runs (id, prompt_name, prompt_text, input_text, "
                                                "result_text, provider, model, created_at) VALUES ('a', 'p', '', 'one two three', 'x', 'o', 'm', 15);",
            { { "a", "15", "NULL", "NULL" }, { "b", "20", "NULL", "NULL" } } },
        { "a deleted run loses its entry", "DELETE FROM prompt_runs WHERE id = 'b';", { { "a", "15", "NULL", "NULL" } } },
    };
    for (auto const& step : steps) {
        db.exec(step.sql);
        EXPECT_EQ(words(), step.entries) << step.what;
    }
    prepare();
    EXPECT_EQ(words(), (Rows { { "a", "15", "3", "1" } }));
    db.exec("UPDATE prompt_runs SET result_text = 'four five' WHERE id = 'a';");
    EXPECT_EQ(words(), (Rows { { "a", "15", "NULL", "NULL" } })) << "a changed text is counted again";
    prepare();
    EXPECT_EQ(words(), (Rows { { "a", "15", "3", "2" } }));
    db.exec("DELETE FROM prompt_runs;");
    EXPECT_EQ(words(), Rows {});
}

TEST_F(StatisticsSchema, EveryChangeOfARunRaisesTheVersionAndNothingElseDoes)
{
    prepare();
    Plain db(path());
    auto version = [&] { return std::stoll(db.rows("SELECT version FROM prompt_runs_version")[0][0]); };
    struct Step {
        char const* what;
        std::string sql;
        std::int64_t raised;
    };
    std::vector<Step> const steps {
        { "two runs recorded", insert("a", 10, "x", "y") + insert("b", 20, "x", "y"), 2 },
        { "a run's text changed", "UPDATE prompt_runs SET result_text = 'z' WHERE id = 'a';", 1 },
        { "a run replaced", "INSERT OR REPLACE INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, "
                            "created_at) VALUES ('b', 'p', '', 'x', 'y', 'o', 'm', 30);",
            1 },
        { "a prompt written", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('p', 'P', '', 0, 0);", 0 },
        { "an update that matches nothing", "UPDATE prompt_runs SET model = 'n' WHERE id = 'missing';", 0 },
        { "every run deleted", "DELETE FROM prompt_runs;", 2 },
    };
    for (auto const& step : steps) {
        auto const before = version();
        db.exec(step.sql);
        EXPECT_EQ(version() - before, step.raised) << step.what;
    }
    db.exec("DELETE FROM prompt_runs_version;");
    prepare();
    EXPECT_EQ(db.rows("SELECT version FROM prompt_runs_version"), (Rows { { "0" } })) << "the next start puts the row back";
}

// Entries that may have drifted while a trigger was missing (a copy of the
// file, a tool that dropped it) are all counted again.
TEST_F(StatisticsSchema, AMissingTriggerMakesTheNextStartCountEveryRunAgain)
{
    Plain db(path());
    db.exec(insert("a", 10, "one", "two") + insert("b", 20, "three", "four"));
    prepare();
    db.exec("DROP TRIGGER prompt_runs_statistics_delete; DELETE FROM prompt_runs WHERE id = 'a'; UPDATE prompt_run_words SET input_words = 99;");
    EXPECT_EQ(words(), (Rows { { "a", "10", "99", "1" }, { "b", "20", "99", "1" } }));
    prepare();
    EXPECT_EQ(words(), (Rows { { "b", "20", "1", "1" } }));
    db.exec("DELETE FROM prompt_runs;");
    EXPECT_EQ(words(), Rows {}) << "the trigger is back";
}

// A view in the word table's place fails the step after the prompt_runs
// indexes were made: they are gone again.
TEST_F(StatisticsSchema, AFailureLeavesTheDatabaseAsItWas)
{
    Plain db(path());
    db.exec("CREATE VIEW prompt_run_words AS SELECT id AS run_id FROM prompt_runs;");
    auto prepared = morvantix::prepare_statistics_schema(path());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), "views may not be indexed");
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name LIKE 'idx_prompt_run%' OR type = 'trigger' ORDER BY name"),
        (Rows { { "idx_prompt_runs_created_at" }, { "idx_prompt_runs_prompt_id" } }));

    db.exec("DROP VIEW prompt_run_words; DROP TABLE prompt_runs;");
    prepared = morvantix::prepare_statistics_schema(path());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), "the table prompt_runs does not exist");
    EXPECT_FALSE(morvantix::prepare_statistics_schema(path().parent_path() / "missing.db").has_value());
}

} // namespace
