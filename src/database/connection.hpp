// The core's own short-lived SQLite connections: the one way the core opens
// morvantix.db or any other SQLite file. Closed when they go out of scope, and
// waiting for a lock that the SQL service holds instead of failing at once.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvantix::database {

// How long a connection waits for a lock that another holds (the SQL
// service's writer above all) before its statement fails as busy.
inline constexpr std::chrono::milliseconds k_busy_timeout { 5000 };

enum class Access {
    ReadOnly,
    ReadWrite,  // an absent file is not made
    Create,     // read and write, the file made when absent; "file:" names are URIs
};

class Connection {
public:
    static std::expected<Connection, std::string> open(std::filesystem::path const& path, Access access);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(Connection const&) = delete;
    ~Connection();

    sqlite3* get() const { return m_db; }
    std::string error_text() const { return sqlite3_errmsg(m_db); }

private:
    explicit Connection(sqlite3* db)
        : m_db(db)
    {
    }
    sqlite3* m_db { nullptr };
};

// A prepared statement; every value goes in through a bind. One that failed
// to prepare is false, and the connection's error_text() says why.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }

    void bind_text(int index, std::string_view text);
    void bind_int64(int index, std::int64_t value);
    void bind_null(int index);
    int step();

private:
    sqlite3_stmt* m_statement { nullptr };
};

} // namespace morvantix::database
