// What the usage statistics read beside the numbered migrations: covering
// indexes of prompt_runs, a table of each run's word counts kept in step by
// triggers, and the query planner's statistics. None of it is a migration:
// it is made again whenever it is missing, and a program that does not know
// it (an earlier version, the sqlite3 shell) can still read and write every
// run.
//
// Counting words takes about 23 µs a run, seconds over a long history, so the
// start never counts: a word counter does it in the background, in short
// batches, and the pages count the runs it has not reached from their texts.
// Their figures are the same at every moment; only a read is slower.
#pragma once

#include <database/connection.hpp>
#include <shell/service.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

// Creates what is missing and refreshes the planner's statistics of
// prompt_runs; milliseconds whatever the history holds, as it counts nothing.
// When the word table or one of its triggers was missing, its entries may
// have drifted from the runs: the table is dropped, and an empty one is
// filled beside it under another name, in step with every writer from here
// on. Until the word counter has filled it and put it in place, the pages
// find no word table and count every text. Runs at every start, once the
// migrations have been applied.
std::expected<void, std::string> prepare_statistics_schema(std::filesystem::path const& database);

struct WordCountPace {
    // Each batch is one write transaction: the SQL service's writer waits at
    // most one batch (some 50 ms), never a whole count.
    int batch_runs { 2000 };
    // How often the runs recorded since are looked for.
    std::chrono::milliseconds look_interval { std::chrono::minutes(5) };
    // Runs after each committed batch, outside any transaction.
    std::function<void()> after_batch;
};

// Counts the words of the runs that have none, on a connection of its own.
class WordCounter {
public:
    WordCounter(std::filesystem::path database, WordCountPace pace);

    // The background task: a look at once, then one every look_interval, until
    // stop(). A failed look is printed and the next one tries again.
    void run();

    // Ends run() after its batch in progress and waits until it has let go of
    // the database. run() returns at once when it starts after this.
    void stop();

    // Fills the table the start has begun anew and puts it in place, then
    // counts the uncounted runs until none is left, a batch at a time. With
    // nothing to count it takes no lock: a look at the schema and at one index
    // that holds only the uncounted entries (some 40 µs). Gives the number of
    // runs counted; it stops after its batch in progress once stop() was called.
    std::expected<std::int64_t, std::string> look();

private:
    bool stopping();
    std::expected<std::int64_t, std::string> fill_new_table(database::Connection const& db);
    std::expected<std::int64_t, std::string> count_uncounted(database::Connection const& db);

    std::filesystem::path m_database;
    WordCountPace m_pace;
    std::optional<database::Connection> m_db; // opened by the first look
    std::int64_t m_walked { 0 };                  // the last run's rowid entered in the new table

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping { false };
    bool m_running { false };
};

// Prepares the schema after the SQL service has migrated the database and
// before any page reads it; once the event loop runs, the word counter goes
// to the task pool. A failure is printed and the start goes on: the pages
// then count words over the runs themselves, only more slowly. The program's
// exit ends the counter wherever it is: each batch is one transaction, so an
// unfinished one leaves nothing behind, and the next start goes on from
// there. The service's destructor stops it after its batch in progress.
class StatisticsSchemaService final : public shell::Service {
public:
    explicit StatisticsSchemaService(WordCountPace pace = {});
    ~StatisticsSchemaService() override;

    std::string_view name() const override { return "statistics-schema"; }
    std::expected<void, std::string> start(shell::App& app) override;
    void ready(shell::App& app) override;
    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }

private:
    WordCountPace m_pace;
    std::shared_ptr<WordCounter> m_counter; // made once the start has prepared the schema
};

} // namespace morvantix
