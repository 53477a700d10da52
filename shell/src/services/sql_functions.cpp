#include <shell/services/sql_functions.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>

namespace shell {

namespace {

// The length of the white-space character at the start of the bytes, or 0.
// Every non-ASCII one is matched by its UTF-8 form; since none of their first
// bytes is a continuation byte, a match always starts on a character.
std::size_t white_space_at(unsigned char const* at, unsigned char const* end)
{
    unsigned char const first = at[0];
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return 1;
    if (first < 0xC2)
        return 0;
    auto const left = std::size_t(end - at);
    if (first == 0xC2)
        return left >= 2 && at[1] == 0xA0 ? 2 : 0; // U+00A0
    if (left < 3)
        return 0;
    unsigned char const second = at[1];
    unsigned char const third = at[2];
    switch (first) {
    case 0xE1:
        return second == 0x9A && third == 0x80 ? 3 : 0; // U+1680
    case 0xE2:
        if (second == 0x80) // U+2000 to U+200A, U+2028, U+2029, U+202F
            return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3 : 0;
        return second == 0x81 && third == 0x9F ? 3 : 0; // U+205F
    case 0xE3:
        return second == 0x80 && third == 0x80 ? 3 : 0; // U+3000
    case 0xEF:
        return second == 0xBB && third == 0xBF ? 3 : 0; // U+FEFF
    default:
        return 0;
    }
}

void count_words_function(sqlite3_context* context, int, sqlite3_value** arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_int64(context, 0);
        return;
    }
    auto const* text = reinterpret_cast<char const*>(sqlite3_value_text(arguments[0]));
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    auto const size = std::size_t(sqlite3_value_bytes(arguments[0]));
    sqlite3_result_int64(context, std::int64_t(count_words({ text, size })));
}

} // namespace

std::size_t count_words(std::string_view text)
{
    auto const* at = reinterpret_cast<unsigned char const*>(text.data());
    auto const* end = at + text.size();
    std::size_t words = 0;
    bool in_word = false;
    while (at < end) {
        // Visible ASCII, the common case, needs no further look.
        if (*at > ' ' && *at < 0x80) {
            words += in_word ? 0 : 1;
            in_word = true;
            ++at;
            continue;
        }
        if (auto space = white_space_at(at, end)) {
            in_word = false;
            at += space;
            continue;
        }
        words += in_word ? 0 : 1;
        in_word = true;
        ++at; // continuation bytes that follow are inside the same word
    }
    return words;
}

std::expected<void, std::string> register_sql_functions(sqlite3* db)
{
    int const flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS | SQLITE_DIRECTONLY;
    if (sqlite3_create_function_v2(db, "count_words", 1, flags, nullptr, count_words_function, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(fmt::format("failed to register count_words: {}", sqlite3_errmsg(db)));
    return {};
}

} // namespace shell
