// Bringing a database up to the latest migration: each migration and its
// bookkeeping row in one transaction, a database that holds migrations
// without our record of them (one an earlier program made) recognised by
// what they made, and a database that cannot be brought up to date told
// apart from a start that must fail.
#pragma once

#include <shell/services/sql.hpp>

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace shell::sql {

struct DatabaseFailure {
    std::string text;
    // The file holds nothing we can bring up to date (no database, a schema
    // that contradicts the migrations): a fresh database may take its place
    // once it is moved aside. A full disk, a lock, a changed migration text
    // never allow that.
    bool replaceable { false };
};

// Whether a failure with this SQLite result code lies in the file's content.
bool is_content_failure(int code);

// Applies, in version order, every migration the database does not hold.
// One it holds without a record (every column it makes is there, as running
// the migrations on an empty database shows) is recorded without running,
// taking its time of installation from a bookkeeping table of another name
// where one records the same text; one it holds in part makes the database
// one that cannot be brought up to date.
std::expected<void, DatabaseFailure> migrate(sqlite3* db, std::vector<Migration> migrations);

// Renames the database, and the companions SQLite keeps beside it, to
// "<name>.could-not-migrate-<UTC time>" (with a number when taken); answers
// the new name of the database.
std::expected<std::string, std::string> move_database_aside(std::filesystem::path const& path);

} // namespace shell::sql
