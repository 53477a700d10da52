/*
 * Checks, repairs and builds UTF-8, and offers small ASCII and white-space helpers. Validation and
 * lossy conversion both step through the input with sequence_at, which uses lead_of to find what
 * may follow a first byte. They differ in what they do with an ill-formed part: one stops, the
 * other writes replacement characters.
 */
#include <shell/text.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace shell::text {

namespace {

struct Lead {
    std::size_t continuation; // how many bytes follow
    unsigned char lower; // the range of the first of them
    unsigned char upper;
};

// How a byte starts a sequence, by the well-formed table of the Unicode
// standard; none when it cannot.
std::optional<Lead> lead_of(unsigned char byte)
{
    auto const as_byte = [](int value) { return static_cast<unsigned char>(value); };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (byte >= 0xC2 && byte <= 0xDF)
        return Lead { 1, 0x80, 0xBF };
    // The narrowed second byte rejects overlong forms after 0xE0 and the surrogates U+D800 to
    // U+DFFF after 0xED.
    if (byte >= 0xE0 && byte <= 0xEF)
        return Lead { 2, as_byte(byte == 0xE0 ? 0xA0 : 0x80), as_byte(byte == 0xED ? 0x9F : 0xBF) };
    // After 0xF0 the bound rejects overlong forms; after 0xF4 it stops at U+10FFFF.
    if (byte >= 0xF0 && byte <= 0xF4)
        return Lead { 3, as_byte(byte == 0xF0 ? 0x90 : 0x80), as_byte(byte == 0xF4 ? 0x8F : 0xBF) };
    return std::nullopt;
}

struct Sequence {
    std::size_t length; // the well-formed sequence, or the ill-formed subpart to replace
    bool valid;
};

// Needs at < bytes.size(). The length is at least 1, so callers always advance. For E2 82 41 the
// check fails at k = 2 and gives { 2, false }, leaving 41 to be read as a character of its own.
Sequence sequence_at(std::string_view bytes, std::size_t at)
{
    auto const first = static_cast<unsigned char>(bytes[at]);
    if (first < 0x80)
        return { 1, true };
    auto const lead = lead_of(first);
    if (!lead)
        return { 1, false };
    auto lower = lead->lower;
    auto upper = lead->upper;
    for (std::size_t k = 1; k <= lead->continuation; ++k) {
        if (at + k >= bytes.size())
            return { k, false };
        auto const next = static_cast<unsigned char>(bytes[at + k]);
        if (next < lower || next > upper)
            return { k, false };
        // Just the first continuation byte has a special range; later ones take the full 0x80 to
        // 0xBF.
        lower = 0x80;
        upper = 0xBF;
    }
    return { lead->continuation + 1, true };
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

} // namespace

// Encodes the value as given, with no check that it is a Unicode scalar value. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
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
        // Runs of ASCII, eight bytes at a time.
        std::uint64_t word;
        if (i + sizeof word <= bytes.size()) {
            // memcpy avoids an unaligned read. The mask tests the top bit of each byte, so byte
            // order doesn't matter; if one is set, sequence_at handles a single sequence before
            // the fast path is tried again.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
        auto const sequence = sequence_at(bytes, i);
        if (!sequence.valid)
            return false;
        i += sequence.length;
    }
    return true;
}

// Valid stretches are copied in one piece when an ill-formed part or the end is reached. For 61 E2
// 82 62, PerByte puts two replacement characters between "a" and "b"; otherwise there is one.
void append_utf8_lossy(std::string& out, std::string_view bytes, Replacement replacement)
{
    std::size_t copied = 0; // bytes before this offset are in `out`
    for (std::size_t i = 0; i < bytes.size();) {
        auto const sequence = sequence_at(bytes, i);
        if (!sequence.valid) {
            out.append(bytes.substr(copied, i - copied));
            auto const count = replacement == Replacement::PerByte ? sequence.length : 1;
            for (std::size_t k = 0; k < count; ++k)
                out.append(k_replacement);
            copied = i + sequence.length;
        }
        i += sequence.length;
    }
    out.append(bytes.substr(copied));
}

std::string utf8_lossy(std::string_view bytes, Replacement replacement)
{
    std::string out;
    // Exact for valid input; replacements take three bytes each and can make the string grow
    // further.
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes, replacement);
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
    // The size test must come first, since the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// The result is a view into text, so it must not outlive those characters. Text made up of blanks
// gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks)
{
    auto const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Empty text counts as blank.
bool is_blank(std::string_view text, std::string_view blanks)
{
    return text.find_first_not_of(blanks) == std::string_view::npos;
}

bool is_unicode_white_space(char32_t code)
{
    switch (code) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (code >= 0x0009 && code <= 0x000D) || (code >= 0x2000 && code <= 0x200A);
    }
}

// An empty result means "not a digit", which keeps it apart from the value 0 of '0'. 'b' and 'B'
// both give 11.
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
