/*
 * Walks a list of schema migrations against one SQLite connection and decides for each whether to
 * skip it, run it, only record it, or stop. The decision rests on our bookkeeping table first,
 * then on a comparison of the columns the database has with those a scratch in-memory run shows
 * the migration to make. Work is committed one migration at a time, so a failure keeps the earlier
 * ones and the next start resumes behind them. Each failure carries a flag that the service's
 * start reads to choose between giving up and moving the file aside for a new one.
 */
#include "sql_migrations.hpp"

#include "sql_statements.hpp"

#include <shell/files.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <stdio.h>

namespace shell::sql {

namespace {

// The checksum holds the raw digest bytes, not hex, and is compared byte for byte with a new
// digest of the migration's text.
struct Recorded {
    std::string checksum;
    bool success { false };
};

// When and how long an earlier program applied the migration, as its own
// bookkeeping table recorded it.
struct Provenance {
    std::string installed_on;
    // Copied unchanged into our row; the times measured here are in nanoseconds.
    std::int64_t execution_time { 0 };
};

DatabaseFailure failure(sqlite3* db, std::string text)
{
    // Reads the connection's latest error code, so it must be called before any other SQLite call
    // on that connection replaces it.
    return DatabaseFailure { std::move(text), is_content_failure(sqlite3_extended_errcode(db)) };
}

std::expected<void, DatabaseFailure> exec(sqlite3* db, char const* sql)
{
    // Runs every statement in the text and stops at the first that fails; what ran before it stays
    // in effect unless the caller opened a transaction.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(failure(db, database_error(db)));
    return {};
}

std::expected<Statement, DatabaseFailure> prepare(sqlite3* db, std::string const& sql)
{
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement of the text. On failure SQLite leaves the pointer null, so
    // there is nothing to release.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(failure(db, database_error(db)));
    return Statement(raw);
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the text needs to live only until this
    // call returns.
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its size, because the fetch may convert the value and the size
    // must be that of the converted form. NULL gives an empty string.
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
    return std::string(text ? text : "", std::size_t(sqlite3_column_bytes(statement, column)));
}

// A table name cannot be bound as a parameter, so it is quoted into the statement with inner
// quotes doubled: a"b becomes "a""b".
std::string quoted_name(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

std::expected<std::map<std::int64_t, Recorded>, DatabaseFailure> recorded_migrations(sqlite3* db)
{
    // The primary key allows one row per version. This runs outside any migration's transaction,
    // so the table remains even if the first migration fails.
    auto create = fmt::format("CREATE TABLE IF NOT EXISTS {} ("
                              "version INTEGER PRIMARY KEY, "
                              "description TEXT NOT NULL, "
                              "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                              "success BOOLEAN NOT NULL, "
                              "checksum BLOB NOT NULL, "
                              "execution_time BIGINT NOT NULL);",
        k_migrations_table);
    if (auto created = exec(db, create.c_str()); !created)
        return std::unexpected(created.error());

    auto statement = prepare(db, fmt::format("SELECT version, checksum, success FROM {} ORDER BY version;", k_migrations_table));
    if (!statement)
        return std::unexpected(statement.error());
    auto* raw = statement->get();
    std::map<std::int64_t, Recorded> recorded;
    for (;;) {
        int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return std::unexpected(failure(db, database_error(db)));
        // SQLite answers a null pointer for an empty or NULL blob, which becomes an empty checksum
        // here.
        auto const* bytes = static_cast<char const*>(sqlite3_column_blob(raw, 1));
        Recorded row;
        row.checksum.assign(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(raw, 1)));
        row.success = sqlite3_column_int(raw, 2) != 0;
        recorded.emplace(sqlite3_column_int64(raw, 0), std::move(row));
    }
    return recorded;
}

// What an earlier program's bookkeeping tables (any table but ours with the
// columns of one) record as applied, by version and checksum.
std::map<std::pair<std::int64_t, std::string>, Provenance> foreign_records(sqlite3* db)
{
    // Errors are not reported from here: a table that cannot be read is passed over, since the
    // records only supply the time and duration of a migration and do not decide whether it is
    // applied.
    std::map<std::pair<std::int64_t, std::string>, Provenance> records;
    // A count of 5 means that all five columns are there; a table may have others besides.
    auto tables = prepare(db,
        "SELECT m.name FROM sqlite_master AS m WHERE m.type = 'table' AND m.name != ?1 AND (SELECT count(*) FROM "
        "pragma_table_info(m.name) AS c WHERE c.name IN ('version', 'success', 'checksum', 'installed_on', 'execution_time')) = 5");
    if (!tables)
        return records;
    bind_text(tables->get(), 1, k_migrations_table);
    while (sqlite3_step(tables->get()) == SQLITE_ROW) {
        auto rows = prepare(db, fmt::format("SELECT version, checksum, installed_on, execution_time FROM {} WHERE success",
            quoted_name(column_text(tables->get(), 0))));
        if (!rows)
            continue;
        while (sqlite3_step(rows->get()) == SQLITE_ROW) {
            auto const* bytes = static_cast<char const*>(sqlite3_column_blob(rows->get(), 1));
            std::string checksum(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(rows->get(), 1)));
            // When several tables record the same version and checksum, the first one read is
            // kept.
            records.try_emplace({ sqlite3_column_int64(rows->get(), 0), std::move(checksum) },
                Provenance { column_text(rows->get(), 2), sqlite3_column_int64(rows->get(), 3) });
        }
    }
    return records;
}

// A column of a table, which is what a migration makes (the columns of a
// table it creates, or one it adds).
using Column = std::pair<std::string, std::string>;

std::set<Column> columns_of(sqlite3* db)
{
    std::set<Column> columns;
    auto query = prepare(db, "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c WHERE m.type = 'table'");
    if (!query)
        return columns;
    while (sqlite3_step(query->get()) == SQLITE_ROW)
        columns.emplace(column_text(query->get(), 0), column_text(query->get(), 1));
    return columns;
}

// The columns each migration makes, learnt by running them one after the
// other on an empty database in memory.
std::vector<std::set<Column>> columns_made(std::vector<Migration> const& migrations)
{
    // Entries match the migrations by index. If a migration fails on the scratch database, its set
    // and those after it stay empty, which holding() answers with None, so migrate() runs them on
    // the real database.
    std::vector<std::set<Column>> made(migrations.size());
    sqlite3* scratch = nullptr;
    if (sqlite3_open(":memory:", &scratch) != SQLITE_OK) {
        // A failed open can still hand out a connection that must be closed; closing null does
        // nothing.
        sqlite3_close(scratch);
        return made;
    }
    auto before = columns_of(scratch);
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        if (sqlite3_exec(scratch, migrations[i].sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            break;
        auto after = columns_of(scratch);
        // The difference needs sorted input, which std::set gives. If a first migration creates
        // a(id) and a second adds a.name, the second's set is {(a, name)}. Indexes, data changes
        // and dropped columns add nothing to it.
        std::ranges::set_difference(after, before, std::inserter(made[i], made[i].end()));
        before = std::move(after);
    }
    sqlite3_close(scratch);
    return made;
}

enum class Holding {
    None,
    All,
    Part,
};

// How many of the columns the migration makes the database holds.
Holding holding(std::set<Column> const& held, std::set<Column> const& made)
{
    auto const present = std::ranges::count_if(made, [&](Column const& column) { return held.contains(column); });
    // This test comes first so that a migration that makes no columns, such as one that only adds
    // an index, counts as None and is run, not taken for All because 0 equals 0.
    if (present == 0)
        return Holding::None;
    // With three columns made, two present give Part and three give All.
    return std::size_t(present) == made.size() ? Holding::All : Holding::Part;
}

std::expected<void, DatabaseFailure> record(sqlite3* db, Migration const& migration, std::string const& checksum,
    std::int64_t execution_time, std::optional<std::string> const& installed_on)
{
    auto insert = prepare(db, fmt::format("INSERT INTO {} (version, description, installed_on, success, checksum, execution_time) "
                                          "VALUES (?1, ?2, coalesce(?3, CURRENT_TIMESTAMP), TRUE, ?4, ?5);",
                                  k_migrations_table));
    if (!insert)
        return std::unexpected(insert.error());
    auto* raw = insert->get();
    sqlite3_bind_int64(raw, 1, migration.version);
    bind_text(raw, 2, migration.description);
    // Left unbound, ?3 is NULL and the coalesce falls back to the current time.
    if (installed_on)
        bind_text(raw, 3, *installed_on);
    sqlite3_bind_blob(raw, 4, checksum.data(), int(checksum.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, 5, execution_time);
    if (sqlite3_step(raw) != SQLITE_DONE)
        return std::unexpected(failure(db, database_error(db)));
    return {};
}

enum class Step {
    Run,    // its statements run
    Record, // the database holds it already: only the record is written
};

// The migration and its bookkeeping row commit together or not at all, so
// a failed migration leaves no trace and runs again next start.
std::expected<void, DatabaseFailure> apply_migration(sqlite3* db, Migration const& migration, std::string const& checksum,
    Step step, std::optional<Provenance> const& provenance)
{
    // Only the text changes; the flag that says whether the file may be replaced passes through as
    // it was.
    auto named = [&](DatabaseFailure error) {
        error.text = fmt::format("migration {} ({}) failed: {}", migration.version, migration.description, error.text);
        return std::unexpected(std::move(error));
    };
    // IMMEDIATE takes the write lock now, so a wait for another writer happens before any
    // statement of the migration. A failure here has no transaction to roll back, hence named and
    // not failed.
    if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun)
        return named(begun.error());
    auto failed = [&](DatabaseFailure error) {
        // The error was captured before this call, so the rollback cannot overwrite its text or
        // code. The rollback's own result is ignored, as SQLite may already have ended the
        // transaction itself.
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return named(std::move(error));
    };
    auto started = std::chrono::steady_clock::now();
    if (step == Step::Run) {
        if (auto ran = exec(db, migration.sql.c_str()); !ran)
            return failed(ran.error());
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    auto recorded = provenance ? record(db, migration, checksum, provenance->execution_time, provenance->installed_on)
                               : record(db, migration, checksum, elapsed, std::nullopt);
    if (!recorded)
        return failed(recorded.error());
    // A commit that fails, for instance on a lock, can leave the transaction open, so it too is
    // rolled back.
    if (auto committed = exec(db, "COMMIT;"); !committed)
        return failed(committed.error());
    return {};
}

} // namespace

bool is_content_failure(int code)
{
    // The low byte of an extended code is its primary code, so both kinds work:
    // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    switch (code & 0xff) {
    case SQLITE_ERROR: // a statement that contradicts the schema: a table that exists, a column missing
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
        return true;
    default:
        return false;
    }
}

std::expected<void, DatabaseFailure> migrate(sqlite3* db, std::vector<Migration> migrations)
{
    // Sorting puts equal versions side by side, so comparing neighbours finds any duplicate: 3, 1,
    // 3 becomes 1, 3, 3. The scratch run below relies on the same order.
    std::ranges::stable_sort(migrations, {}, &Migration::version);
    for (std::size_t i = 1; i < migrations.size(); ++i) {
        if (migrations[i].version == migrations[i - 1].version)
            return std::unexpected(DatabaseFailure { fmt::format("migration {} is listed twice", migrations[i].version) });
    }
    auto recorded = recorded_migrations(db);
    if (!recorded)
        return std::unexpected(recorded.error());
    // Learnt only when some migration is not recorded.
    std::optional<std::vector<std::set<Column>>> made;
    std::map<std::pair<std::int64_t, std::string>, Provenance> foreign;
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        auto const& migration = migrations[i];
        auto checksum = sha384(migration.sql);
        auto it = recorded->find(migration.version);
        if (it != recorded->end()) {
            // This failure and the checksum one below are not replaceable, so the service's start
            // stops and the file stays where it is.
            if (!it->second.success)
                return std::unexpected(DatabaseFailure { fmt::format("migration {} is partially applied", migration.version) });
            if (it->second.checksum != checksum)
                return std::unexpected(
                    DatabaseFailure { fmt::format("migration {} was previously applied but has been modified", migration.version) });
            continue;
        }
        // Both are learnt once, before the first unrecorded migration touches the database.
        if (!made) {
            made = columns_made(migrations);
            foreign = foreign_records(db);
        }
        // The columns are read again for each migration, because the one before it may just have
        // added some.
        auto const held = holding(columns_of(db), (*made)[i]);
        // Neither step fits here: recording would claim columns that are absent, and running would
        // make columns that already exist.
        if (held == Holding::Part)
            return std::unexpected(DatabaseFailure {
                fmt::format("migration {} ({}) is neither applied nor missing: the database holds some of the columns it makes",
                    migration.version, migration.description),
                true });
        std::optional<Provenance> provenance;
        // An earlier record counts only if the columns are all there and both version and checksum
        // match; a migration that runs now gets its own time.
        if (auto found = foreign.find({ migration.version, checksum }); held == Holding::All && found != foreign.end())
            provenance = found->second;
        auto applied = apply_migration(db, migration, checksum, held == Holding::All ? Step::Record : Step::Run, provenance);
        if (!applied)
            return applied;
    }
    return {};
}

std::expected<std::string, std::string> move_database_aside(std::filesystem::path const& path)
{
    // The connection to the database should be closed by now, as the service's start does, since
    // its files are renamed underneath.
    auto moved = move_aside(path, "could-not-migrate");
    if (!moved)
        return std::unexpected(fmt::format("cannot move {} aside: {}", path.filename().string(), std::strerror(moved.error())));
    // A log or journal beside it belongs to it, under the name SQLite looks for.
    for (char const* suffix : { "-wal", "-shm", "-journal" }) {
        auto const companion = path.string() + suffix;
        // The suffix goes after the complete new name: if app.db became app.db.X, then app.db-wal
        // becomes app.db.X-wal. The result of the rename is not checked, as a companion is often
        // absent, and RENAME_NOREPLACE keeps it from overwriting a file.
        auto const target = (path.parent_path() / *moved).string() + suffix;
        ::renameat2(AT_FDCWD, companion.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    }
    return *moved;
}

} // namespace shell::sql
