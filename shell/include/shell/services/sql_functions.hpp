// The SQL functions every connection of the SQL service carries, so that the
// pages can have figures computed beside the data instead of reading it all.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

struct sqlite3;

namespace shell {

// The words of a UTF-8 text as the pages count them: the non-empty pieces
// between maximal runs of white space (tab to carriage return, space, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF).
// A byte that is not part of valid UTF-8 counts as a visible character.
std::size_t count_words(std::string_view text);

// Registers count_words(text) on the connection. It may be called from a
// statement only, never from the schema (a view, trigger or index), so that
// the file stays usable by programs that do not have it.
std::expected<void, std::string> register_sql_functions(sqlite3* db);

} // namespace shell
