// count_words, alone and through SQLite, on the table of texts the pages'
// countWords test reads too: both must count every case alike.
#include "support/files.hpp"

#include <shell/json.hpp>
#include <shell/services/sql_functions.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Owns an in-memory database with the functions registered on it. SQLite registers functions per
// connection, so a second connection would not have them. Copying is deleted because two owners
// would close the same handle twice.
class Connection {
public:
    Connection()
    {
        sqlite3_open(":memory:", &m_db);
        auto registered = shell::register_sql_functions(m_db);
        EXPECT_TRUE(registered.has_value()) << registered.error();
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    sqlite3* get() const { return m_db; }

    // count_words(?1) with the text bound whole, NUL characters included.
    std::int64_t words_of(std::string_view text) const
    {
        // The length is passed along with the text, so a NUL inside does not end it.
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the view need not outlive the bind.
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, "SELECT count_words(?1)", -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        sqlite3_bind_text64(statement, 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW) << sqlite3_errmsg(m_db);
        auto const words = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return words;
    }

    // Returns the error text, or "" on success. sqlite3_exec runs the statements in turn and stops
    // at the first failure, so one string can set something up and then use it.
    std::string error_of(char const* sql) const
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
            return "";
        return sqlite3_errmsg(m_db);
    }

private:
    sqlite3* m_db { nullptr };
};

TEST(SqlFunctions, CountWordsAgreesWithThePagesOnEveryCase)
{
    auto const fixture = shell::Json::parse(test_support::read_text(MORVANTIX_WORD_FIXTURES "/word-counts.json"));
    // An empty table would let the loop pass without testing anything.
    ASSERT_FALSE(fixture.at("cases").empty());
    Connection connection;
    for (auto const& entry : fixture.at("cases")) {
        auto const text = entry.at("text").get<std::string>();
        auto const words = entry.at("words").get<std::int64_t>();
        EXPECT_EQ(std::int64_t(shell::count_words(text)), words) << entry.at("why");
        EXPECT_EQ(connection.words_of(text), words) << entry.at("why");
    }
}

// Bytes that are no UTF-8 count as visible characters, as the pages see the
// replacement character in their place; a white space after them still parts.
TEST(SqlFunctions, CountWordsReadsBytesThatAreNoUtf8AsVisible)
{
    struct Case {
        std::string_view why;
        std::string_view text;
        std::size_t words;
    };
    // Some literals are split in two because a hex escape takes every hex digit after it: "\x80b"
    // would be one escape. In the third case the first E2 is cut off by the next one, and E2 80 80
    // is then read as U+2000, a blank, giving two words. The overlong form C0 A0 is not decoded to
    // a blank, so its case stays one word.
    Case const cases[] {
        { "a lone continuation byte", "\x80", 1 },
        { "a cut three-byte form before a blank", "a\xE2\x80 b", 2 },
        { "a cut form before U+2000", "a\xE2\xE2\x80\x80" "b", 2 },
        { "U+2000's first two bytes before a letter", "\xE2\x80" "A", 1 },
        { "a cut no-break space at the end", "a \xC2", 2 },
        { "an overlong blank", "a\xC0\xA0" "b", 1 },
    };
    Connection connection;
    for (auto const& c : cases) {
        EXPECT_EQ(shell::count_words(c.text), c.words) << c.why;
        EXPECT_EQ(connection.words_of(c.text), std::int64_t(c.words)) << c.why;
    }
}

TEST(SqlFunctions, CountWordsOfOtherValuesCountsTheirText)
{
    Connection connection;
    sqlite3_stmt* statement = nullptr;
    // NULL counts 0 words. 42 and 1.5 become the texts "42" and "1.5", one word each, and the blob
    // x'612062' is read as "a b", which makes two.
    ASSERT_EQ(sqlite3_prepare_v2(connection.get(), "SELECT count_words(NULL), count_words(42), count_words(1.5), count_words(x'612062')", -1,
                  &statement, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(connection.get());
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 0);
    EXPECT_EQ(sqlite3_column_int64(statement, 1), 1);
    EXPECT_EQ(sqlite3_column_int64(statement, 2), 1);
    EXPECT_EQ(sqlite3_column_int64(statement, 3), 2);
    sqlite3_finalize(statement);
}

// A database whose schema called count_words could no longer be written by a
// program without it (an earlier Morvantix, the sqlite3 shell).
TEST(SqlFunctions, TheSchemaCannotDependOnCountWords)
{
    Connection connection;
    ASSERT_EQ(connection.error_of("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('one two');"), "");
    // An index calls the function as soon as it is created. A trigger or a view might be accepted
    // at that point, so those strings also use what they made, and a refusal at either moment
    // counts.
    char const* schema[] {
        "CREATE INDEX t_words ON t (count_words(a))",
        "CREATE TRIGGER t_words AFTER INSERT ON t BEGIN SELECT count_words(new.a); END; INSERT INTO t VALUES ('x');",
        "CREATE VIEW v AS SELECT count_words(a) AS n FROM t; SELECT * FROM v;",
    };
    for (auto const* sql : schema)
        EXPECT_NE(connection.error_of(sql), "") << sql;
    // Called straight from a query, on the same connection and table, the function still works.
    EXPECT_EQ(connection.error_of("SELECT SUM(count_words(a)) FROM t"), "");
}

} // namespace
