// The statistics' indexes and word table beside the migrations: made at every
// start when missing, kept in step with the runs by any writer (one without
// count_words included), and made anew when they may have drifted. The start
// counts no word; the word counter does, in batches beside the writers, and
// the figures the pages read are the same at every moment.
#include "support/files.hpp"
#include "support/harness.hpp"

#include <database/migrations.hpp>
#include <database/statistics_schema.hpp>

#include <shell/services/sql_functions.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connection as the sqlite3 shell or an earlier version opens the file:
// without count_words.
class Plain {
public:
    explicit Plain(std::filesystem::path const& path) { sqlite3_open(path.c_str(), &m_db); }
    // As the pages' connection reads: with count_words.
    Plain& with_count_words()
    {
        EXPECT_TRUE(shell::register_sql_functions(m_db).has_value());
        return *this;
    }
    ~Plain() { sqlite3_close(m_db); }
    Plain(Plain const&) = delete;
    Plain& operator=(Plain const&) = delete;

    void exec(std::string const& sql) const
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
    }

    // Each row's columns as texts ("NULL" for NULL), in the query's order;
    // nothing when the statement cannot be prepared (a table is missing).
    std::optional<std::vector<std::vector<std::string>>> read(std::string const& sql) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::nullopt;
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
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

    std::vector<std::vector<std::string>> rows(std::string const& sql) const
    {
        auto rows = read(sql);
        EXPECT_TRUE(rows.has_value()) << sqlite3_errmsg(m_db) << "\n" << sql;
        return rows.value_or(std::vector<std::vector<std::string>> {});
    }

private:
    sqlite3* m_db { nullptr };
};

using Rows = std::vector<std::vector<std::string>>;

// The words of the runs up to a time as the statistics page reads them
// (ui/shared/db/prompt-runs-sql.ts): from the table of counts, counting the
// runs without counts from their texts, or from every text when there is no
// table.
constexpr char const* k_page_words = "SELECT COALESCE(SUM(COALESCE(input_words, (SELECT count_words(input_text) FROM prompt_runs WHERE id = run_id))), 0), "
                                     "COALESCE(SUM(COALESCE(output_words, (SELECT count_words(result_text) FROM prompt_runs WHERE id = run_id))), 0) "
                                     "FROM prompt_run_words WHERE created_at >= 0 AND created_at <= ";
constexpr char const* k_text_words = "SELECT COALESCE(SUM(count_words(input_text)), 0), COALESCE(SUM(count_words(result_text)), 0) "
                                     "FROM prompt_runs WHERE created_at >= 0 AND created_at <= ";

// True once done() is, false after a minute: the background task's work,
// waited for.
template<typename Done>
bool eventually(Done&& done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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

    // One look of a word counter of its own; the number of runs it counted.
    std::int64_t look(morvantix::WordCountPace pace = {}) const
    {
        auto counted = morvantix::WordCounter(path(), std::move(pace)).look();
        EXPECT_TRUE(counted.has_value()) << counted.error();
        return counted.value_or(-1);
    }

    // The entries as (run, time, input words, output words), by run.
    Rows words() const { return Plain(path()).rows("SELECT run_id, created_at, input_words, output_words FROM prompt_run_words ORDER BY run_id"); }
    // The word tables there are: the pages' one, and the one being filled.
    Rows word_tables() const { return Plain(path()).rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'prompt_run_words%' ORDER BY name"); }
    std::string uncounted() const { return Plain(path()).rows("SELECT count(*) FROM prompt_run_words WHERE input_words IS NULL").at(0).at(0); }

    // The page's words of the whole history and of a period up to `to`, read
    // as the page does (from the texts when the table is missing), and the
    // same counted from every text.
    struct Figures {
        Rows page;
        Rows texts;
    };
    Figures figures(std::int64_t to) const
    {
        Plain db(path());
        db.with_count_words();
        Figures figures;
        for (auto const until : { std::int64_t(1) << 62, to }) {
            auto const texts = db.rows(k_text_words + std::to_string(until)).at(0);
            auto const page = db.read(k_page_words + std::to_string(until));
            figures.page.push_back(page ? page->at(0) : texts);
            figures.texts.push_back(texts);
        }
        return figures;
    }

private:
    test_support::TempFolder m_folder;
};

TEST_F(StatisticsSchema, CountsTheWordsOfTheRunsThatCameBeforeIt)
{
    Plain db(path());
    db.exec(insert("a", 10, "one two", "three") + insert("b", 20, " 東京\u3000大阪 ", "😀 ok\u00a0go") + insert("c", 30, "", ""));
    prepare();
    EXPECT_EQ(word_tables(), (Rows { { "prompt_run_words_new" } })) << "the start counts nothing; the pages count the texts";
    EXPECT_EQ(look(), 3);
    EXPECT_EQ(word_tables(), (Rows { { "prompt_run_words" } }));
    EXPECT_EQ(words(), (Rows { { "a", "10", "2", "1" }, { "b", "20", "2", "3" }, { "c", "30", "0", "0" } }));
    prepare();
    EXPECT_EQ(look(), 0);
    EXPECT_EQ(words(), (Rows { { "a", "10", "2", "1" }, { "b", "20", "2", "3" }, { "c", "30", "0", "0" } }));
    for (auto const* name : { "idx_prompt_runs_usage", "idx_prompt_runs_prompt_name", "idx_prompt_runs_model", "idx_prompt_run_words_created_at",
             "idx_prompt_run_words_uncounted", "prompt_runs_version", "prompt_runs_statistics_insert", "prompt_runs_statistics_delete", "prompt_runs_statistics_update" })
        EXPECT_EQ(db.rows(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"), (Rows { { "1" } })) << name;
    // The planner's statistics are there for the skip-scans.
    EXPECT_EQ(db.rows("SELECT count(*) > 0 FROM sqlite_stat1 WHERE idx = 'idx_prompt_runs_prompt_name'"), (Rows { { "1" } }));
}

TEST_F(StatisticsSchema, WritersWithoutCountWordsKeepTheEntriesInStepAndTheCounterCountsThem)
{
    prepare();
    look();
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
    EXPECT_EQ(words(), (Rows { { "a", "15", "NULL", "NULL" } })) << "the start counts nothing";
    EXPECT_EQ(look(), 1);
    EXPECT_EQ(words(), (Rows { { "a", "15", "3", "1" } }));
    db.exec("UPDATE prompt_runs SET result_text = 'four five' WHERE id = 'a';");
    EXPECT_EQ(words(), (Rows { { "a", "15", "NULL", "NULL" } })) << "a changed text is counted again";
    EXPECT_EQ(look(), 1);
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
        look();
        EXPECT_EQ(version() - before, step.raised) << step.what << ", then counted: no figure changed";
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
    look();
    db.exec("DROP TRIGGER prompt_runs_statistics_delete; DELETE FROM prompt_runs WHERE id = 'a'; UPDATE prompt_run_words SET input_words = 99;");
    EXPECT_EQ(words(), (Rows { { "a", "10", "99", "1" }, { "b", "20", "99", "1" } }));
    prepare();
    EXPECT_EQ(word_tables(), (Rows { { "prompt_run_words_new" } })) << "no page reads the drifted entries";
    EXPECT_EQ(figures(10).page, (Rows { { "1", "1" }, { "0", "0" } }));
    look();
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
    EXPECT_EQ(prepared.error(), "use DROP VIEW to delete view prompt_run_words");
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name LIKE 'idx_prompt_run%' OR type = 'trigger' ORDER BY name"),
        (Rows { { "idx_prompt_runs_created_at" }, { "idx_prompt_runs_prompt_id" } }));

    db.exec("DROP VIEW prompt_run_words; DROP TABLE prompt_runs;");
    prepared = morvantix::prepare_statistics_schema(path());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), "the table prompt_runs does not exist");
    EXPECT_FALSE(morvantix::prepare_statistics_schema(path().parent_path() / "missing.db").has_value());
}

// 5,000 runs of a session without count_words (input: 1 to 5 words, result: 2).
std::string const k_session_runs = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                                   "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) "
                                   "SELECT 'run-' || i, 'p', '', substr('a b c d e', 1, 2 * (i % 5) + 1), 'x y', 'openai', 'm', i FROM n;";

// Every entry holds its run's counts, and every run has one.
void expect_every_run_counted(std::filesystem::path const& path)
{
    Plain db(path);
    db.with_count_words();
    auto const runs = db.rows("SELECT count(*) FROM prompt_runs").at(0).at(0);
    EXPECT_EQ(db.rows("SELECT (SELECT count(*) FROM prompt_run_words), count(*) FROM prompt_run_words AS entry JOIN prompt_runs AS run ON run.id = entry.run_id "
                      "WHERE entry.input_words IS count_words(run.input_text) AND entry.output_words IS count_words(run.result_text)"),
        (Rows { { runs, runs } }));
}

TEST_F(StatisticsSchema, TheStartCountsNothingAndTheCounterCountsInBatchesThatLetOtherWritersIn)
{
    prepare();
    look();
    Plain db(path());
    db.exec(k_session_runs);
    prepare();
    EXPECT_EQ(uncounted(), "5000") << "the start leaves every run to the counter";
    Rows const session { { "15000", "10000" }, { "6000", "4000" } };
    EXPECT_EQ(figures(2000).page, session);

    // Between two batches a writer that does not wait gets the write lock.
    Plain writer(path());
    std::vector<std::string> left;
    morvantix::WordCountPace pace;
    pace.after_batch = [&] {
        left.push_back(uncounted());
        auto const now = figures(2000);
        EXPECT_EQ(now.page, now.texts) << "after " << left.size() << " batches";
        writer.exec("BEGIN IMMEDIATE;" + insert("late-" + std::to_string(left.size()), 1, "one two three", "four") + "COMMIT;");
    };
    EXPECT_EQ(look(pace), 5002) << "the runs recorded after the first two batches are counted in the same look";
    EXPECT_EQ(left, (std::vector<std::string> { "3000", "1001", "0" }));
    EXPECT_EQ(uncounted(), "1");
    EXPECT_EQ(look(), 1) << "a later look counts the run recorded after the last batch";
    EXPECT_EQ(uncounted(), "0");
    expect_every_run_counted(path());
    EXPECT_EQ(figures(2000).page, (Rows { { "15009", "10003" }, { "6009", "4003" } }));

    // With nothing to count, a look needs no lock: it reads one index.
    writer.exec("BEGIN IMMEDIATE;");
    EXPECT_EQ(look(), 0);
    writer.exec("COMMIT;");
}

// After a start that dropped the entries, the counter fills the new table
// while other programs write runs on either side of its walk, and puts it in
// place: every run then has its entry, and the page's figures never change.
TEST_F(StatisticsSchema, TheNewTableIsFilledBesideTheWritersAndPutInPlace)
{
    Plain db(path());
    for (int run = 1; run <= 6; ++run)
        db.exec(insert("r" + std::to_string(run), run, std::string(std::size_t(run), 'w'), "one two"));
    prepare();
    struct Change {
        char const* what;
        std::string sql;
    };
    // One after each of the first batches of two runs, walked by rowid.
    std::vector<Change> const changes {
        { "a walked run's text changes", "UPDATE prompt_runs SET input_text = 'a b c' WHERE id = 'r1';" },
        { "a run ahead of the walk goes, and a new one comes",
            "DELETE FROM prompt_runs WHERE id = 'r6';" + insert("r7", 7, "x y z w", "v") },
        { "a walked run goes, and another is replaced",
            "DELETE FROM prompt_runs WHERE id = 'r2'; INSERT OR REPLACE INTO prompt_runs (id, prompt_name, prompt_text, input_text, "
            "result_text, provider, model, created_at) VALUES ('r3', 'p', '', 'one', 'two three four', 'o', 'm', 3);" },
    };
    std::size_t batches = 0;
    morvantix::WordCountPace pace;
    pace.batch_runs = 2;
    pace.after_batch = [&] {
        auto const what = batches < changes.size() ? changes[batches].what : "nothing changed";
        auto const before = figures(4);
        EXPECT_EQ(before.page, before.texts) << "batch " << batches << " done";
        if (batches < changes.size())
            db.exec(changes[batches].sql);
        auto const after = figures(4);
        EXPECT_EQ(after.page, after.texts) << what;
        ++batches;
    };
    look(pace);
    EXPECT_GT(batches, changes.size());
    EXPECT_EQ(word_tables(), (Rows { { "prompt_run_words" } }));
    EXPECT_EQ(uncounted(), "0");
    EXPECT_EQ(words(), (Rows { { "r1", "1", "3", "2" }, { "r3", "3", "1", "3" }, { "r4", "4", "1", "2" }, { "r5", "5", "1", "2" }, { "r7", "7", "4", "1" } }));
    db.exec("DELETE FROM prompt_runs WHERE id = 'r1';" + insert("r8", 8, "a", "b"));
    EXPECT_EQ(words(), (Rows { { "r3", "3", "1", "3" }, { "r4", "4", "1", "2" }, { "r5", "5", "1", "2" }, { "r7", "7", "4", "1" }, { "r8", "8", "NULL", "NULL" } }))
        << "the triggers write to the table in place";
}

// A program that ends while the new table is half filled: the next start keeps
// what was entered, and the next counter finishes it.
TEST_F(StatisticsSchema, AnInterruptedFillGoesOnAfterTheNextStart)
{
    Plain db(path());
    for (int run = 1; run <= 5; ++run)
        db.exec(insert("r" + std::to_string(run), run, "one two", "three"));
    prepare();
    morvantix::WordCounter* counter = nullptr;
    morvantix::WordCountPace pace;
    pace.batch_runs = 2;
    pace.after_batch = [&] { counter->stop(); };
    morvantix::WordCounter stopped(path(), pace);
    counter = &stopped;
    EXPECT_EQ(stopped.look().value_or(-1), 2) << "the look ends after its batch in progress";
    Rows const entered { { "r1", "1", "2", "1" }, { "r2", "2", "2", "1" } };
    auto const entries = "SELECT run_id, created_at, input_words, output_words FROM prompt_run_words_new ORDER BY run_id";
    EXPECT_EQ(db.rows(entries), entered);
    prepare();
    EXPECT_EQ(db.rows(entries), entered);
    EXPECT_EQ(look(), 3);
    EXPECT_EQ(word_tables(), (Rows { { "prompt_run_words" } }));
    expect_every_run_counted(path());
}

// The service as the program runs it: its start counts nothing, its task on
// the pool counts what the start found and then a run recorded later, and it
// stops with the service.
TEST(StatisticsSchemaService, CountsOnThePoolAfterTheStartAndStopsWithTheProgram)
{
    test_support::DataHome home;
    std::filesystem::create_directories(home.folder());
    Plain db(home.database());
    // As the SQL service keeps it: this test's reads never stop the counter's writes.
    db.exec("PRAGMA journal_mode = WAL;");
    for (auto const& migration : morvantix::database_migrations())
        db.exec(migration.sql);
    db.exec(k_session_runs);
    test_support::Harness harness;
    morvantix::WordCountPace pace;
    pace.look_interval = std::chrono::milliseconds(20);
    auto service = std::make_unique<morvantix::StatisticsSchemaService>(pace);
    ASSERT_TRUE(service->start(harness.app()).has_value());
    auto const entries = [&] { return db.rows("SELECT count(*), count(input_words) FROM prompt_run_words"); };
    EXPECT_EQ(db.rows("SELECT count(*) FROM prompt_run_words_new"), (Rows { { "0" } })) << "the start counts nothing";

    service->ready(harness.app());
    EXPECT_TRUE(eventually([&] { return db.read("SELECT count(input_words) FROM prompt_run_words") == Rows { { "5000" } }; }));
    db.exec("INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) "
            "VALUES ('later', 'p', '', 'one two', 'three', 'openai', 'm', 6000);");
    EXPECT_TRUE(eventually([&] { return entries() == Rows { { "5001", "5001" } }; })) << "a later look counts a run recorded since";
    service.reset();
    expect_every_run_counted(home.database());
}

} // namespace
