/*
 * Turns raw bytes, clock times, files and errno values into text that can go in a log or a report,
 * and scrubs credentials out of messages. The scrubber walks the text once and asks three matchers
 * at each position for the byte range to hide, then rebuilds the text around those ranges.
 * Matchers work on offsets into the caller's view and copy nothing. The file readers return
 * failures as text instead of throwing, and the store reader treats absence or unusable content as
 * an empty object. No state is kept between calls.
 */
#include "log_support.hpp"

#include <shell/files.hpp>
#include <shell/services/store.hpp>
#include <shell/text.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvantix::log_support {

namespace {

bool is_word_char(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7F
    // become where char is signed. The hyphen counts as a word character, so a key with inner
    // hyphens is taken as one run.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::size_t line_end(std::string_view text, std::size_t from)
{
    // Without a line break the rest of the text counts as the line. A start equal to the text size
    // gives an empty line, which the callers rely on when a quote or separator is the last
    // character.
    auto end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
}

// Half-open byte offsets into the scanned text: `begin` is hidden, `end` is the first byte kept.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// "authorization: …", "apiKey=…", "\"api_key\": \"…\"": the value after the field name.
std::optional<Range> field_value(std::string_view text, std::size_t at)
{
    static constexpr std::array<std::string_view, 4> k_names { "authorization", "apikey", "api_key", "api-key" };
    for (auto name : k_names) {
        if (!shell::text::starts_with_ignoring_case(text.substr(at), name))
            continue;
        std::size_t i = at + name.size();
        // Steps over the closing quote of a quoted JSON key; the scan has already passed the
        // opening one.
        if (i < text.size() && (text[i] == '"' || text[i] == '\''))
            ++i;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        // A name without a separator, as in a sentence that merely mentions it, is not a field,
        // and the other matchers still get their turn at this position.
        if (i >= text.size() || (text[i] != ':' && text[i] != '='))
            return std::nullopt;
        ++i;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            auto close = text.find(text[i], i + 1);
            // The value stops at the matching quote or the line end, whichever comes first, so an
            // unclosed quote cannot swallow later lines. For `api_key: "abc"` the opening quote is
            // at 9 and the closing one at 13, giving 10 to 13; both quotes survive.
            auto end = std::min(close == std::string_view::npos ? text.size() : close, line_end(text, i + 1));
            return Range { i + 1, end };
        }
        // An unquoted value runs to the end of the line, because it may contain spaces, as "Bearer
        // abc" does after "Authorization:".
        return Range { i, line_end(text, i) };
    }
    return std::nullopt;
}

// "Bearer <token>" anywhere, the token only.
std::optional<Range> bearer_token(std::string_view text, std::size_t at)
{
    // The character before must not belong to a word, so "forbearer x" does not match.
    if (!shell::text::starts_with_ignoring_case(text.substr(at), "bearer") || (at > 0 && is_word_char(text[at - 1])))
        return std::nullopt;
    std::size_t i = at + 6;
    if (i >= text.size() || !is_blank(text[i]))
        return std::nullopt;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    std::size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' && text[end] != '\'')
        ++end;
    if (end == i)
        return std::nullopt;
    return Range { i, end };
}

// Provider keys look like "sk-…" followed by a long run of key characters.
std::optional<Range> key_shaped_token(std::string_view text, std::size_t at)
{
    constexpr std::size_t k_min_body = 16;
    // The same boundary test keeps words such as "task-" from matching at their "sk-".
    if (text.compare(at, 3, "sk-") != 0 || (at > 0 && is_word_char(text[at - 1])))
        return std::nullopt;
    std::size_t end = at + 3;
    while (end < text.size() && is_word_char(text[end]))
        ++end;
    // Fifteen characters after the prefix are left alone, sixteen are hidden. The returned range
    // includes the prefix itself.
    if (end - (at + 3) < k_min_body)
        return std::nullopt;
    return Range { at, end };
}

} // namespace

std::string to_display_text(std::string_view bytes)
{
    return shell::text::utf8_lossy(bytes);
}

std::string display_path(std::filesystem::path const& path)
{
    return to_display_text(path.native());
}

std::string local_time_text(char const* format, std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local {};
    localtime_r(&seconds, &local);
    std::array<char, 64> buffer {};
    // strftime answers 0 when the result and its terminator do not fit in the 64 bytes, and the
    // returned text is then empty.
    std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &local);
    return std::string(buffer.data(), length);
}

std::string redact_credentials(std::string_view text)
{
    std::vector<Range> hidden;
    for (std::size_t i = 0; i < text.size();) {
        // The field matcher goes first because its range is the widest: in "Authorization: Bearer
        // abc" it hides "Bearer abc", where the bearer matcher would hide just "abc".
        auto range = field_value(text, i);
        if (!range)
            range = bearer_token(text, i);
        if (!range)
            range = key_shaped_token(text, i);
        // An empty range, as from `apikey=""`, hides nothing; moving on by one byte keeps the loop
        // advancing.
        if (!range || range->end <= range->begin) {
            ++i;
            continue;
        }
        hidden.push_back(*range);
        // Continuing at the end of the hidden range keeps the ranges ascending and free of
        // overlap, which the rebuilding loop below depends on.
        i = range->end;
    }
    if (hidden.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto const& range : hidden) {
        out.append(text.substr(from, range.begin - from));
        out.append("[REDACTED]");
        from = range.end;
    }
    out.append(text.substr(from));
    return out;
}

std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    auto content = shell::read_user_file(path, max_bytes);
    if (!content)
        return std::unexpected(content.error().text(max_bytes));
    return std::move(*content);
}

std::expected<shell::Json, std::string> read_store_file(std::filesystem::path const& folder, std::string_view name)
{
    auto path = folder / name;
    struct stat info {};
    // Just ENOENT means "no store yet". Other stat failures fall through to the read, so that its
    // error is reported.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return shell::Json::object();
    auto content = read_whole_file(path, shell::k_max_store_bytes);
    if (!content)
        return std::unexpected("failed to read " + std::string(name) + ": " + content.error());
    auto document = shell::read_json(*content);
    // Successful results are thus objects, and callers can look up keys without checking the type.
    if (!document || !document->is_object())
        return shell::Json::object();
    return std::move(*document);
}

std::string system_error_text(int error)
{
    // The GNU form answers a pointer that may or may not be the buffer.
    std::array<char, 256> buffer {};
    // The text is copied into the returned string before the local buffer goes away.
    return strerror_r(error, buffer.data(), buffer.size());
}

} // namespace morvantix::log_support
