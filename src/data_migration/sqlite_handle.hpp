// Short-lived SQLite connections of the core: closed when they go out of scope,
// and waiting for a lock that the SQL service holds instead of failing at once.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace morvantix::data_migration {

// Every connection gets this wait as soon as it opens. A lock still held after five seconds lets
// the statement fail with SQLITE_BUSY.
inline constexpr std::chrono::milliseconds k_busy_timeout { 5000 };

// Sole owner of one sqlite3 handle. A Statement made on it has to be destroyed first, because
// sqlite3_close refuses to close a handle that still has unfinalized statements; declaring the
// Statement after the Database gives that order.
class Database {
public:
    static std::expected<Database, std::string> open(std::filesystem::path const& path, int flags)
    {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed; it is null only when SQLite could not allocate it. The text is copied before the
        // close because it belongs to the handle.
        if (rc != SQLITE_OK) {
            std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close(db);
            return std::unexpected(error);
        }
        sqlite3_busy_timeout(db, static_cast<int>(k_busy_timeout.count()));
        return Database(db);
    }

    // The source is left null, so its destructor calls sqlite3_close on null, which does nothing.
    Database(Database&& other) noexcept
        : m_db(std::exchange(other.m_db, nullptr))
    {
    }
    Database& operator=(Database&&) = delete;
    Database(Database const&) = delete;
    ~Database() { sqlite3_close(m_db); }

    sqlite3* get() const { return m_db; }
    std::string error_text() const { return sqlite3_errmsg(m_db); }

private:
    explicit Database(sqlite3* db)
        : m_db(db)
    {
    }
    sqlite3* m_db { nullptr };
};

// A prepared statement; every value goes in through a bind.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql)
    {
        // The length is passed because a string_view need not end in a zero byte. On failure
        // m_statement stays null, which operator bool reports.
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    }
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement() { sqlite3_finalize(m_statement); }

    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }

    void bind_text(int index, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before
        // step(). Indexes start at 1.
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind_int64(int index, std::int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
    void bind_null(int index) { sqlite3_bind_null(m_statement, index); }
    int step() { return sqlite3_step(m_statement); }

private:
    sqlite3_stmt* m_statement { nullptr };
};

} // namespace morvantix::data_migration
