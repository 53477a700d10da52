// The SQL service ("sql"): SQLite databases in the data folder, opened and
// migrated at start-up, and the pages' load/select/execute/close. Each
// database has one connection that writes and a few that only read (WAL):
// each page's statements take effect in the order it sent them, while a long
// read holds up neither the short reads nor the writes sent after it, and no
// page's statements hold up another page's reads. A statement of a page runs
// within a time budget, and stops when its page is gone.
#pragma once

#include <shell/service.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Migration {
    std::int64_t version { 0 };
    std::string description;
    std::string sql;
};

// Migrations by database URL ("sqlite:NAME").
using MigrationSets = std::map<std::string, std::vector<Migration>, std::less<>>;

// The bookkeeping table that records applied migrations in every database.
inline constexpr std::string_view k_migrations_table = "_morvantix_migrations";

// What one statement may hold: any one value SQLite makes while it runs, and
// the result as the core holds it and as its answer's JSON text. The desktop
// transport refuses calls over 64 MiB; an answer is held to the same size.
inline constexpr std::size_t k_max_statement_bytes = 64u << 20;

// Connections that read beside the one that writes, so a short statement is
// answered while a long one runs. One page takes at most all but one of them.
inline constexpr std::size_t k_sql_readers = 4;

// How long one statement of a page may run before it is stopped. The longest
// our pages send, over a history of 10^6 runs (4.4 GB), is the history's
// "delete all" (DELETE FROM prompt_runs, one statement with its triggers):
// 232 s measured with the sqlite3 shell on a loaded test machine; the
// statistics' reads take under 1 s, their word count from the texts 8 s. Ten
// minutes leaves that delete more than twice its time. The budget is the
// last resort: a page that goes away stops its statements at once, and one
// page never holds every reader.
inline constexpr std::chrono::milliseconds k_sql_statement_budget { 10 * 60'000 };

struct SqlLimits {
    std::chrono::milliseconds statement_budget { k_sql_statement_budget };
};

// SHA-384 of the text: the checksum recorded for an applied migration.
std::string sha384(std::string_view text);

class SqlService final : public Service {
public:
    explicit SqlService(MigrationSets migrations = {}, SqlLimits limits = {});
    ~SqlService() override;
    SqlService(SqlService const&) = delete;
    SqlService& operator=(SqlService const&) = delete;

    std::string_view name() const override { return "sql"; }

    // Opens every database of the "preload" setting and applies its pending
    // migrations. A database that cannot be brought up to date (no database
    // at all, or one whose schema contradicts the migrations) is moved aside
    // under a name that says so, a line on standard error tells where, and
    // a fresh one takes its place. Any other failure (a changed recorded
    // text above all, a full disk) is the error.
    std::expected<void, std::string> start(App& app) override;

    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace shell
