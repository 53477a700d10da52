#include <shell/text.hpp>

#include <algorithm>

namespace shell::text {

namespace {

struct Sequence {
    std::size_t length; // the well-formed sequence, or the ill-formed subpart to replace
    bool valid;
};

// The UTF-8 sequence at `at`, by the well-formed table of the Unicode standard.
Sequence sequence_at(std::string_view bytes, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return { 1, true };
    std::size_t continuation = 0;
    unsigned char lower = 0x80; // the range of the first continuation byte
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return { 1, false };
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        if (at + k >= bytes.size())
            return { k, false };
        auto const next = static_cast<unsigned char>(bytes[at + k]);
        if (next < lower || next > upper)
            return { k, false };
        lower = 0x80;
        upper = 0xBF;
    }
    return { continuation + 1, true };
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

} // namespace

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        auto const sequence = sequence_at(bytes, i);
        if (!sequence.valid)
            return false;
        i += sequence.length;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes)
{
    std::size_t copied = 0; // bytes before this offset are in `out`
    for (std::size_t i = 0; i < bytes.size();) {
        auto const sequence = sequence_at(bytes, i);
        if (!sequence.valid) {
            out.append(bytes.substr(copied, i - copied));
            out.append(k_replacement);
            copied = i + sequence.length;
        }
        i += sequence.length;
    }
    out.append(bytes.substr(copied));
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

std::string ascii_lowered(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view text, std::string_view blanks)
{
    auto const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_blank(std::string_view text, std::string_view blanks)
{
    return text.find_first_not_of(blanks) == std::string_view::npos;
}

std::optional<unsigned> hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return unsigned(c - 'A' + 10);
    return std::nullopt;
}

} // namespace shell::text
