#include "statistics_schema.hpp"

#include <data_migration/sqlite_handle.hpp>
#include <debug_logger/console.hpp>

#include <shell/app.hpp>
#include <shell/services/sql_functions.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

namespace morvantix {

namespace {

using data_migration::Database;
using data_migration::Statement;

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
// a new entry has no counts until the next start counts it, and the pages
// count such runs from their texts meanwhile.
constexpr std::string_view k_change_tables = R"(
CREATE TABLE IF NOT EXISTS prompt_run_words (
    run_id TEXT PRIMARY KEY NOT NULL,
    created_at INTEGER NOT NULL,
    input_words INTEGER,
    output_words INTEGER
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_prompt_run_words_created_at ON prompt_run_words(created_at, input_words, output_words);
CREATE INDEX IF NOT EXISTS idx_prompt_run_words_uncounted ON prompt_run_words(run_id) WHERE input_words IS NULL;
CREATE TABLE IF NOT EXISTS prompt_runs_version (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL
);
INSERT OR IGNORE INTO prompt_runs_version (id, version) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_insert AFTER INSERT ON prompt_runs BEGIN
    INSERT OR REPLACE INTO prompt_run_words (run_id, created_at) VALUES (new.id, new.created_at);
    UPDATE prompt_runs_version SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_delete AFTER DELETE ON prompt_runs BEGIN
    DELETE FROM prompt_run_words WHERE run_id = old.id;
    UPDATE prompt_runs_version SET version = version + 1;
END;
CREATE TRIGGER IF NOT EXISTS prompt_runs_statistics_update AFTER UPDATE ON prompt_runs BEGIN
    DELETE FROM prompt_run_words WHERE run_id = old.id;
    INSERT OR REPLACE INTO prompt_run_words (run_id, created_at) VALUES (new.id, new.created_at);
    UPDATE prompt_runs_version SET version = version + 1;
END;
)";

// Without one of these the entries may have drifted from the runs.
constexpr std::array<std::string_view, 4> k_word_objects {
    "prompt_run_words",
    "prompt_runs_statistics_insert",
    "prompt_runs_statistics_delete",
    "prompt_runs_statistics_update",
};

constexpr std::string_view k_recount_all = R"(
DELETE FROM prompt_run_words;
INSERT INTO prompt_run_words (run_id, created_at, input_words, output_words)
    SELECT id, created_at, count_words(input_text), count_words(result_text) FROM prompt_runs;
)";

constexpr std::string_view k_count_new = R"(
UPDATE prompt_run_words SET (input_words, output_words) =
    (SELECT count_words(input_text), count_words(result_text) FROM prompt_runs WHERE id = run_id)
    WHERE input_words IS NULL;
)";

// A sample of each index is enough for the planner to see that a few names
// and models share many runs, which is what makes it choose the skip-scans;
// it costs milliseconds whatever the history holds.
constexpr std::string_view k_planner_statistics = "PRAGMA analysis_limit = 1000; ANALYZE prompt_runs;";

std::expected<void, std::string> exec(Database const& db, std::string_view sql)
{
    std::string const text(sql);
    if (sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(db.error_text());
    return {};
}

std::expected<bool, std::string> exists(Database const& db, std::string_view name)
{
    Statement statement(db.get(), "SELECT 1 FROM sqlite_master WHERE name = ?1");
    if (!statement)
        return std::unexpected(db.error_text());
    statement.bind_text(1, name);
    int const step = statement.step();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return std::unexpected(db.error_text());
    return step == SQLITE_ROW;
}

std::expected<void, std::string> prepare(Database const& db)
{
    auto runs = exists(db, "prompt_runs");
    if (!runs)
        return std::unexpected(runs.error());
    if (!*runs)
        return std::unexpected(std::string("the table prompt_runs does not exist"));
    bool complete = true;
    for (auto name : k_word_objects) {
        auto found = exists(db, name);
        if (!found)
            return std::unexpected(found.error());
        complete = complete && *found;
    }
    if (auto made = exec(db, k_indexes); !made)
        return made;
    if (auto made = exec(db, k_change_tables); !made)
        return made;
    return exec(db, complete ? k_count_new : k_recount_all);
}

} // namespace

std::expected<void, std::string> prepare_statistics_schema(std::filesystem::path const& database)
{
    auto db = Database::open(database, SQLITE_OPEN_READWRITE);
    if (!db)
        return std::unexpected(db.error());
    if (auto registered = shell::register_sql_functions(db->get()); !registered)
        return registered;
    // One transaction: a failure leaves the database as it was.
    if (auto begun = exec(*db, "BEGIN IMMEDIATE;"); !begun)
        return begun;
    if (auto prepared = prepare(*db); !prepared) {
        sqlite3_exec(db->get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return prepared;
    }
    if (auto committed = exec(*db, "COMMIT;"); !committed) {
        sqlite3_exec(db->get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return committed;
    }
    return exec(*db, k_planner_statistics);
}

std::expected<void, std::string> StatisticsSchemaService::start(shell::App& app)
{
    // Without the SQL service's preload there is no database to prepare.
    auto const database = app.data_dir() / "morvantix.db";
    std::error_code missing;
    if (!std::filesystem::exists(database, missing))
        return {};
    if (auto prepared = prepare_statistics_schema(database); !prepared)
        print_err(fmt::format("Failed to prepare the run statistics: {}", prepared.error()));
    return {};
}

} // namespace morvantix
