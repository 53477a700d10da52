// The SQL service's statements: values bound by number, the authorizer that
// keeps them inside the data folder, and results built within the bound of
// what one statement may hold.
#pragma once

#include <shell/json.hpp>

#include <sqlite3.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::sql {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string database_error(sqlite3* db);

// What the authorizer refused last on a connection, for the error text.
struct Refusals {
    std::string last;
    bool stepping { false }; // ATTACH while a statement runs is VACUUM's own
    bool page { false };     // a page's statement is being prepared or run
};

// The pages' statements may not reach files outside the data folder, nor load
// code: ATTACH, DETACH, VACUUM INTO, load_extension(), fts3_tokenizer() and
// virtual tables are refused. A page reads and writes our tables and nothing
// more: its statements may not open transactions (each statement commits on
// its own) and may only read the pragmas that tell about the schema, never
// set one.
int authorize(void* refusals, int action, char const* first, char const* second, char const*, char const*);

enum class Collect {
    Rows,
    Changes,
};

// Runs every statement of the query with the same values, one after the
// other: the rows of all of them, or the changes they made.
std::expected<Json, std::string> run_query(sqlite3* db, Refusals& refusals, std::string const& query, Json const& values,
    Collect collect);

// The query's statements, prepared, when each of them is a plain read (a
// query that changes nothing and is no transaction or pragma); none when one
// is not, or does not prepare.
std::optional<std::vector<Statement>> prepare_plain_reads(sqlite3* db, Refusals& refusals, std::string const& query);

// The rows of statements that prepare_plain_reads gave, or (Changes) none changed.
std::expected<Json, std::string> read_rows(sqlite3* db, Refusals& refusals, std::vector<Statement> const& statements,
    Json const& values, Collect collect);

// Whether the query's first statement begins as a read does (SELECT, WITH,
// VALUES): worth preparing as plain reads before it goes to the writer.
bool reads_first(std::string_view query);

// The length of the text as the JSON writer writes it (escapes, and invalid
// UTF-8 replaced), quotes included.
std::size_t json_text_length(std::string_view text);

} // namespace shell::sql
