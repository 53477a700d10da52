#include "statistics_schema.hpp"

#include <database/connection.hpp>
#include <debug_logger/console.hpp>

#include <shell/app.hpp>
#include <shell/services/sql_functions.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

namespace morvantix {

namespace {

using database::Access;
using database::Connection;
using database::Statement;

// Each statistics read goes through one of these instead of fetching rows:
// the totals through the first; the prompts and the models through the other
// two, which the planner reads as a skip-scan (one seek per name, then the
// period's range) and in GROUP BY order, so neither sorts the period's runs.
// The daily counts need created_at alone: the migrations' index covers them.
constexpr std::string_view k_indexes = R"(
CREATE INDEX IF NOT EXISTS idx_prompt_runs_usage ON prompt_runs(created_at, tokens_input, tokens_output, tokens_total, duration_ms);
CREATE INDEX IF NOT EXISTS idx_prompt_runs_prompt_name ON prompt_runs(prompt_name, created_at);
CREATE INDEX IF NOT EXISTS idx_prompt_runs_model ON prompt_runs(model, provider, created_at);
)";

// The words of each run, counted once, and a number that every change of
// prompt_runs raises, so that a page can tell in one read whether its figures
// still hold. The triggers are plain SQL, so every writer keeps both in step;
// a new entry has no counts until the word counter counts it, and the pages
// count such runs from their texts meanwhile. {0} is the word table: the
// pages' one, or the one the start has begun anew beside it.
constexpr std::string_view k_word_table = R"(
CREATE TABLE IF NOT EXISTS {0} (
    run_id TEXT PRIMARY KEY NOT NULL,
    created_at INTEGER NOT NULL,
    input_words INTEGER,
    output_words INTEGER
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_prompt_run_words_created_at ON {0}(created_at, input_words, output_words);
CREATE INDEX IF NOT EXISTS idx_prompt_run_words_uncounted ON {0}(run_id) WHERE input_words IS NULL;
)";

constexpr std::string_view k_triggers = R"(
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_insert AFTER INSERT ON prompt_runs BEGIN
    INSERT OR REPLACE INTO {0} (run_id, created_at) VALUES (new.id, new.created_at);
    UPDATE prompt_runs_version SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_delete AFTER DELETE ON prompt_runs BEGIN
    DELETE FROM {0} WHERE run_id = old.id;
    UPDATE prompt_runs_version SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_update AFTER UPDATE ON prompt_runs BEGIN
    DELETE FROM {0} WHERE run_id = old.id;
    INSERT OR REPLACE INTO {0} (run_id, created_at) VALUES (new.id, new.created_at);
    UPDATE prompt_runs_version SET version = version + 1;
END;
)";

constexpr std::string_view k_version_table = R"(
CREATE TABLE IF NOT EXISTS prompt_runs_version (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL
);
INSERT OR IGNORE INTO prompt_runs_version (id, version) VALUES (1, 0);
)";

constexpr std::string_view k_words = "prompt_run_words";
// An entry for every run takes a read of every run, texts included, as
// created_at lies behind them: most of a second at 10^5 runs. So the start
// leaves that to the word counter too, in this table, which no page reads.
constexpr std::string_view k_new_words = "prompt_run_words_new";

constexpr std::array<std::string_view, 3> k_trigger_names {
    "prompt_runs_statistics_insert",
    "prompt_runs_statistics_delete",
    "prompt_runs_statistics_update",
};

// Without a trigger the entries may have drifted from the runs. The indexes
// of the dropped table go with it.
constexpr std::string_view k_drop_words = R"(
DROP TRIGGER IF EXISTS prompt_runs_statistics_insert;
DROP TRIGGER IF EXISTS prompt_runs_statistics_delete;
DROP TRIGGER IF EXISTS prompt_runs_statistics_update;
DROP TABLE IF EXISTS prompt_run_words;
DROP TABLE IF EXISTS prompt_run_words_new;
)";

// The new table's next batch ends at this run (NULL: every run was entered).
// The runs are walked by rowid; one that a writer adds or changes behind the
// walk has its entry from the triggers already.
constexpr std::string_view k_new_batch_end =
    "SELECT max(rowid) FROM (SELECT rowid FROM prompt_runs WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)";
constexpr std::string_view k_enter_new_batch = R"(
INSERT INTO prompt_run_words_new (run_id, created_at, input_words, output_words)
    SELECT id, created_at, count_words(input_text), count_words(result_text) FROM prompt_runs
    WHERE rowid > ?1 AND rowid <= ?2 AND NOT EXISTS (SELECT 1 FROM prompt_run_words_new WHERE run_id = id)
)";
// In the transaction of the last batch: from its commit the pages read the
// table and count only what the triggers entered since. Should a trigger have
// gone meanwhile, this fails: the entries may have drifted, and the next start
// makes them anew.
constexpr std::string_view k_put_new_words_in_place = R"(
DROP TRIGGER prompt_runs_statistics_insert;
DROP TRIGGER prompt_runs_statistics_delete;
DROP TRIGGER prompt_runs_statistics_update;
ALTER TABLE prompt_run_words_new RENAME TO prompt_run_words;
)";

// An index-only read of the entries without counts: the look when nothing was
// recorded since costs no more than this.
constexpr std::string_view k_any_uncounted = "SELECT EXISTS (SELECT 1 FROM prompt_run_words WHERE input_words IS NULL)";
// An entry whose run is gone (a writer that dropped a trigger) gets no words,
// as the pages give it, and leaves the uncounted, so the counting ends.
constexpr std::string_view k_count_batch = R"(
UPDATE prompt_run_words SET input_words = batch.input_words, output_words = batch.output_words
    FROM (SELECT entry.run_id, count_words(run.input_text) AS input_words, count_words(run.result_text) AS output_words
        FROM prompt_run_words AS entry LEFT JOIN prompt_runs AS run ON run.id = entry.run_id
        WHERE entry.input_words IS NULL LIMIT ?1) AS batch
    WHERE prompt_run_words.run_id = batch.run_id
)";

// A sample of each index is enough for the planner to see that a few names
// and models share many runs, which is what makes it choose the skip-scans;
// it costs milliseconds whatever the history holds.
constexpr std::string_view k_planner_statistics = "PRAGMA analysis_limit = 1000; ANALYZE prompt_runs;";

std::expected<void, std::string> exec(Connection const& db, std::string_view sql)
{
    std::string const text(sql);
    if (sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(db.error_text());
    return {};
}

std::expected<void, std::string> exec_for(Connection const& db, std::string_view sql, std::string_view table)
{
    return exec(db, fmt::format(fmt::runtime(sql), table));
}

// The statement's single value: NULL gives nothing.
std::expected<std::optional<std::int64_t>, std::string> value(Statement& statement, Connection const& db)
{
    if (!statement)
        return std::unexpected(db.error_text());
    int const step = statement.step();
    if (step == SQLITE_DONE || (step == SQLITE_ROW && sqlite3_column_type(statement.get(), 0) == SQLITE_NULL))
        return std::nullopt;
    if (step != SQLITE_ROW)
        return std::unexpected(db.error_text());
    return sqlite3_column_int64(statement.get(), 0);
}

std::expected<bool, std::string> exists(Connection const& db, std::string_view name)
{
    Statement statement(db.get(), "SELECT 1 FROM sqlite_master WHERE name = ?1");
    statement.bind_text(1, name);
    auto found = value(statement, db);
    if (!found)
        return std::unexpected(found.error());
    return found->has_value();
}

// The body in one write transaction: a failure leaves the database as it was.
template<typename Body>
auto in_transaction(Connection const& db, Body&& body) -> decltype(body())
{
    if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun)
        return std::unexpected(begun.error());
    auto result = body();
    if (result) {
        if (auto committed = exec(db, "COMMIT;"); !committed)
            result = std::unexpected(committed.error());
    }
    if (!result)
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    return result;
}

std::expected<void, std::string> prepare(Connection const& db)
{
    auto runs = exists(db, "prompt_runs");
    if (!runs)
        return std::unexpected(runs.error());
    if (!*runs)
        return std::unexpected(std::string("the table prompt_runs does not exist"));
    bool triggers = true;
    for (auto name : k_trigger_names) {
        auto found = exists(db, name);
        if (!found)
            return std::unexpected(found.error());
        triggers = triggers && *found;
    }
    auto words = exists(db, k_words);
    if (!words)
        return std::unexpected(words.error());
    auto new_words = exists(db, k_new_words);
    if (!new_words)
        return std::unexpected(new_words.error());
    if (auto made = exec(db, k_indexes); !made)
        return made;
    if (auto made = exec(db, k_version_table); !made)
        return made;
    // The triggers keep one of the two tables in step: the pages' one, or the
    // new one that an earlier session had not finished.
    if (triggers && *words != *new_words)
        return exec_for(db, k_word_table, *words ? k_words : k_new_words);
    if (auto dropped = exec(db, k_drop_words); !dropped)
        return dropped;
    if (auto made = exec_for(db, k_word_table, k_new_words); !made)
        return made;
    return exec_for(db, k_triggers, k_new_words);
}

std::expected<Connection, std::string> open_with_count_words(std::filesystem::path const& database)
{
    auto db = Connection::open(database, Access::ReadWrite);
    if (!db)
        return std::unexpected(db.error());
    if (auto registered = shell::register_sql_functions(db->get()); !registered)
        return std::unexpected(registered.error());
    return db;
}

} // namespace

std::expected<void, std::string> prepare_statistics_schema(std::filesystem::path const& database)
{
    auto db = Connection::open(database, Access::ReadWrite);
    if (!db)
        return std::unexpected(db.error());
    // A word table that is dropped holds ids, times and counts, nothing that
    // secure deletion protects; overwriting its freed pages would be a write
    // of each of them at start.
    if (auto fast = exec(*db, "PRAGMA secure_delete = FAST;"); !fast)
        return fast;
    if (auto prepared = in_transaction(*db, [&] { return prepare(*db); }); !prepared)
        return prepared;
    return exec(*db, k_planner_statistics);
}

WordCounter::WordCounter(std::filesystem::path database, WordCountPace pace)
    : m_database(std::move(database))
    , m_pace(std::move(pace))
{
}

bool WordCounter::stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void WordCounter::run()
{
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return;
    m_running = true;
    do {
        lock.unlock();
        if (auto looked = look(); !looked)
            print_err(fmt::format("Failed to count the words of the runs: {}", looked.error()));
        lock.lock();
    } while (!m_changed.wait_for(lock, m_pace.look_interval, [this] { return m_stopping; }));
    m_db.reset();
    m_running = false;
    m_changed.notify_all();
}

void WordCounter::stop()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_running; });
}

std::expected<std::int64_t, std::string> WordCounter::look()
{
    if (!m_db) {
        auto db = open_with_count_words(m_database);
        if (!db)
            return std::unexpected(db.error());
        m_db.emplace(std::move(*db));
    }
    auto new_words = exists(*m_db, k_new_words);
    if (!new_words)
        return std::unexpected(new_words.error());
    std::int64_t entered = 0;
    if (*new_words) {
        auto filled = fill_new_table(*m_db);
        if (!filled)
            return std::unexpected(filled.error());
        entered = *filled;
    }
    std::expected<std::int64_t, std::string> counted = 0;
    if (!stopping())
        counted = count_uncounted(*m_db);
    // A long count grew the connection's page cache; it waits minutes now.
    sqlite3_db_release_memory(m_db->get());
    if (!counted)
        return counted;
    return entered + *counted;
}

std::expected<std::int64_t, std::string> WordCounter::fill_new_table(Connection const& db)
{
    std::int64_t entered = 0;
    while (!stopping()) {
        int changes = 0;
        // The batch's last rowid, or nothing once the table is in place.
        auto batch = in_transaction(db, [&]() -> std::expected<std::optional<std::int64_t>, std::string> {
            Statement end_of(db.get(), k_new_batch_end);
            end_of.bind_int64(1, m_walked);
            end_of.bind_int64(2, m_pace.batch_runs);
            auto end = value(end_of, db);
            if (!end)
                return std::unexpected(end.error());
            if (!*end) {
                if (auto moved = exec(db, k_put_new_words_in_place); !moved)
                    return std::unexpected(moved.error());
                if (auto made = exec_for(db, k_triggers, k_words); !made)
                    return std::unexpected(made.error());
                return std::nullopt;
            }
            Statement enter(db.get(), k_enter_new_batch);
            enter.bind_int64(1, m_walked);
            enter.bind_int64(2, **end);
            if (!enter || enter.step() != SQLITE_DONE)
                return std::unexpected(db.error_text());
            changes = sqlite3_changes(db.get());
            return *end;
        });
        if (!batch)
            return std::unexpected(batch.error());
        entered += changes;
        if (m_pace.after_batch)
            m_pace.after_batch();
        if (!*batch)
            break;
        m_walked = **batch;
    }
    return entered;
}

std::expected<std::int64_t, std::string> WordCounter::count_uncounted(Connection const& db)
{
    {
        // Finalized before the first batch: an open read would hold up writers.
        Statement any(db.get(), k_any_uncounted);
        auto uncounted = value(any, db);
        if (!uncounted)
            return std::unexpected(uncounted.error());
        if (!uncounted->value_or(0))
            return 0;
    }
    std::int64_t counted = 0;
    for (int batch = m_pace.batch_runs; batch == m_pace.batch_runs && !stopping();) {
        auto done = in_transaction(db, [&]() -> std::expected<int, std::string> {
            Statement count(db.get(), k_count_batch);
            if (!count)
                return std::unexpected(db.error_text());
            count.bind_int64(1, m_pace.batch_runs);
            if (count.step() != SQLITE_DONE)
                return std::unexpected(db.error_text());
            return sqlite3_changes(db.get());
        });
        if (!done)
            return std::unexpected(done.error());
        batch = *done;
        counted += batch;
        if (m_pace.after_batch)
            m_pace.after_batch();
    }
    return counted;
}

StatisticsSchemaService::StatisticsSchemaService(WordCountPace pace)
    : m_pace(std::move(pace))
{
}

StatisticsSchemaService::~StatisticsSchemaService()
{
    if (m_counter)
        m_counter->stop();
}

std::expected<void, std::string> StatisticsSchemaService::start(shell::App& app)
{
    // Without the SQL service's preload there is no database to prepare.
    auto const database = app.data_dir() / "morvantix.db";
    std::error_code missing;
    if (!std::filesystem::exists(database, missing))
        return {};
    if (auto prepared = prepare_statistics_schema(database); !prepared) {
        print_err(fmt::format("Failed to prepare the run statistics: {}", prepared.error()));
        return {};
    }
    m_counter = std::make_shared<WordCounter>(database, m_pace);
    return {};
}

void StatisticsSchemaService::ready(shell::App& app)
{
    // Counting waits for the event loop, so that it never holds up the start;
    // the task holds the counter alone, never the application.
    if (m_counter)
        app.spawn([counter = m_counter] { counter->run(); });
}

} // namespace morvantix
