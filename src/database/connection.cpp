/*
 * Opens SQLite connections for a requested kind of access and runs prepared statements on them. An
 * Access value becomes open flags, and the open either returns a Connection with its busy timeout
 * set or the error text. A Statement borrows the raw handle from a Connection, so it has to be
 * destroyed before that Connection closes.
 */
#include "connection.hpp"

#include <utility>

namespace morvantix::database {

namespace {

int open_flags(Access access)
{
    switch (access) {
    case Access::ReadOnly:
        return SQLITE_OPEN_READONLY;
    case Access::ReadWrite:
        return SQLITE_OPEN_READWRITE;
    case Access::Create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
    }
    // Reached only by a value outside the enumerators; it gets the flags that can neither write
    // nor create.
    return SQLITE_OPEN_READONLY;
}

} // namespace

std::expected<Connection, std::string> Connection::open(std::filesystem::path const& path, Access access)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, open_flags(access), nullptr);
    if (rc != SQLITE_OK) {
        // The message lives in the handle, so it is copied before the close; without a handle only
        // the result code can supply a text.
        std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected(error);
    }
    sqlite3_busy_timeout(db, static_cast<int>(k_busy_timeout.count()));
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

Connection::~Connection()
{
    sqlite3_close(m_db);
}

Statement::Statement(sqlite3* db, std::string_view sql)
{
    sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void Statement::bind_text(int index, std::string_view text)
{
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind_int64(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_statement, index, value);
}

void Statement::bind_null(int index)
{
    sqlite3_bind_null(m_statement, index);
}

int Statement::step()
{
    return sqlite3_step(m_statement);
}

} // namespace morvantix::database
