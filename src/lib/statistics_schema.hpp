// What the usage statistics read beside the numbered migrations: covering
// indexes of prompt_runs, a table of each run's word counts kept in step by
// triggers, and the query planner's statistics. None of it is a migration:
// it is made again whenever it is missing, and a program that does not know
// it (an earlier version, the sqlite3 shell) can still read and write every
// run.
#pragma once

#include <shell/service.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvantix {

// Creates what is missing, counts the words of the runs that have no counts
// yet (all of them when the word table or one of its triggers was missing),
// and refreshes the planner's statistics of prompt_runs. Runs at every start,
// once the migrations have been applied.
std::expected<void, std::string> prepare_statistics_schema(std::filesystem::path const& database);

// Prepares the schema after the SQL service has migrated the database and
// before any page reads it. A failure is printed and the start goes on: the
// pages then count words over the runs themselves, only more slowly.
class StatisticsSchemaService final : public shell::Service {
public:
    std::string_view name() const override { return "statistics-schema"; }
    std::expected<void, std::string> start(shell::App& app) override;
    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }
};

} // namespace morvantix
