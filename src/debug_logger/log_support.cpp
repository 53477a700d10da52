#include "log_support.hpp"

#include <shell/files.hpp>
#include <shell/services/store.hpp>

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

struct Decoded {
    bool valid { false };
    std::size_t length { 1 }; // bytes taken: the sequence, or the invalid part to replace
};

// One UTF-8 sequence at `at`, by the well-formed table of the Unicode standard
// (no overlong forms, no surrogates, nothing above U+10FFFF).
Decoded decode_one(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return { true, 1 };
    std::size_t count = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { false, 1 };
    }
    for (std::size_t k = 1; k <= count; ++k) {
        if (at + k >= bytes.size())
            return { false, k };
        unsigned char next = byte(at + k);
        unsigned char min = k == 1 ? low : 0x80;
        unsigned char max = k == 1 ? high : 0xBF;
        if (next < min || next > max)
            return { false, k };
    }
    return { true, count + 1 };
}

bool starts_with_icase(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k])
            return false;
    }
    return true;
}

bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::size_t line_end(std::string_view text, std::size_t from)
{
    auto end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
}

struct Range {
    std::size_t begin;
    std::size_t end;
};

// "authorization: …", "apiKey=…", "\"api_key\": \"…\"": the value after the field name.
std::optional<Range> field_value(std::string_view text, std::size_t at)
{
    static constexpr std::array<std::string_view, 4> k_names { "authorization", "apikey", "api_key", "api-key" };
    for (auto name : k_names) {
        if (!starts_with_icase(text, at, name))
            continue;
        std::size_t i = at + name.size();
        if (i < text.size() && (text[i] == '"' || text[i] == '\''))
            ++i;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != ':' && text[i] != '='))
            return std::nullopt;
        ++i;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            auto close = text.find(text[i], i + 1);
            auto end = std::min(close == std::string_view::npos ? text.size() : close, line_end(text, i + 1));
            return Range { i + 1, end };
        }
        return Range { i, line_end(text, i) };
    }
    return std::nullopt;
}

// "Bearer <token>" anywhere, the token only.
std::optional<Range> bearer_token(std::string_view text, std::size_t at)
{
    if (!starts_with_icase(text, at, "bearer") || (at > 0 && is_word_char(text[at - 1])))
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
    if (text.compare(at, 3, "sk-") != 0 || (at > 0 && is_word_char(text[at - 1])))
        return std::nullopt;
    std::size_t end = at + 3;
    while (end < text.size() && is_word_char(text[end]))
        ++end;
    if (end - (at + 3) < k_min_body)
        return std::nullopt;
    return Range { at, end };
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        auto decoded = decode_one(bytes, i);
        if (!decoded.valid)
            return false;
        i += decoded.length;
    }
    return true;
}

std::string to_display_text(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto decoded = decode_one(bytes, i);
        if (decoded.valid)
            text.append(bytes.substr(i, decoded.length));
        else
            text.append("\xEF\xBF\xBD");
        i += decoded.length;
    }
    return text;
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
    std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &local);
    return std::string(buffer.data(), length);
}

std::string redact_credentials(std::string_view text)
{
    std::vector<Range> hidden;
    for (std::size_t i = 0; i < text.size();) {
        auto range = field_value(text, i);
        if (!range)
            range = bearer_token(text, i);
        if (!range)
            range = key_shaped_token(text, i);
        if (!range || range->end <= range->begin) {
            ++i;
            continue;
        }
        hidden.push_back(*range);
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
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return shell::Json::object();
    auto content = read_whole_file(path, shell::k_max_store_bytes);
    if (!content)
        return std::unexpected("failed to read " + std::string(name) + ": " + content.error());
    auto document = shell::read_json(*content);
    if (!document || !document->is_object())
        return shell::Json::object();
    return std::move(*document);
}

std::string system_error_text(int error)
{
    // The GNU form answers a pointer that may or may not be the buffer.
    std::array<char, 256> buffer {};
    return strerror_r(error, buffer.data(), buffer.size());
}

} // namespace morvantix::log_support
