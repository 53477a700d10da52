// The text of a body: its encoding found by the WHATWG rules, then decoded
// here or, for the rarer charsets, by iconv.
#include <shell/http_client.hpp>

#include <shell/text.hpp>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace shell::http {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// The bytes 0x80 to 0x9F of windows-1252 (the WHATWG table: the five holes map
// to the C1 controls of the same value); every other byte is its own code point.
constexpr std::array<char16_t, 32> k_windows_1252_high {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Cannot fail, since each of the 256 byte values has a code point: 0x80 becomes U+20AC through the
// table, 0xE9 becomes U+00E9 directly.
std::string decode_windows_1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and miss the
    // table range.
    for (unsigned char b : bytes) {
        if (b >= 0x80 && b <= 0x9F)
            text::append_utf8(out, k_windows_1252_high[b - 0x80]);
        else
            text::append_utf8(out, b);
    }
    return out;
}

enum class Endian {
    Little,
    Big,
};

// Malformed input never stops the decoding; each unpaired surrogate becomes U+FFFD. `lead` carries
// a high surrogate over to the next round, where its partner is expected.
std::string decode_utf16(std::string_view bytes, Endian endian)
{
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    // Stops before an odd last byte, leaving i below the size for the check after the loop.
    for (; i + 1 < bytes.size(); i += 2) {
        auto b0 = (unsigned char)bytes[i];
        auto b1 = (unsigned char)bytes[i + 1];
        char16_t unit = endian == Endian::Little ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                text::append_utf8(out, 0x10000 + ((char32_t(*lead) - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // The waiting lead had no partner. The current unit is not consumed with it but goes
            // on to the checks below, where it may be a new lead.
            text::append_utf8(out, k_replacement);
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
            continue;
        }
        text::append_utf8(out, (unit >= 0xDC00 && unit <= 0xDFFF) ? k_replacement : char32_t(unit));
    }
    // A waiting lead and an odd byte together still give a single U+FFFD.
    if (lead || i < bytes.size())
        text::append_utf8(out, k_replacement);
    return out;
}

// Any other charset glibc knows: an invalid byte becomes U+FFFD and decoding
// goes on after it; an unfinished sequence at the end becomes one U+FFFD.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string const& label)
{
    // nullopt means only that iconv has no such charset; bad bytes in the body never cause it.
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer {};
    // iconv's signature wants a non-const pointer, though it only advances the pointer and does
    // not write to the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dest = buffer.data();
        std::size_t dest_left = buffer.size();
        std::size_t done = iconv(cd, &in, &in_left, &dest, &dest_left);
        // Appended before the result is looked at, because a call that fails has still converted
        // everything up to the point of failure.
        out.append(buffer.data(), buffer.size() - dest_left);
        if (done != std::size_t(-1))
            continue;
        // The output buffer was full; `in` and `in_left` already point past what was converted, so
        // the next call resumes there.
        if (errno == E2BIG)
            continue;
        text::append_utf8(out, k_replacement);
        // The input ends inside a sequence, so there is nothing left to resume with.
        if (errno == EINVAL)
            break;
        // iconv stops at the invalid byte without passing it. Unless it is stepped over here, the
        // loop would fail on it forever.
        ++in;
        --in_left;
        // Puts the converter back into its initial shift state, so the bad sequence does not
        // affect what follows.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    // Some converters hold back a character until they see the next one; a call without input
    // makes them write it out.
    iconv(cd, nullptr, nullptr, &dest, &dest_left);
    out.append(buffer.data(), buffer.size() - dest_left);
    iconv_close(cd);
    return out;
}

enum class Encoding {
    Utf8,
    Windows1252,
    Utf16Le,
    Utf16Be,
    Replacement,
    Other,
};

// The WHATWG labels of the encodings decoded here; other labels go to iconv.
Encoding encoding_for_label(std::string_view label)
{
    static constexpr std::array<std::string_view, 6> utf8 { "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
        "x-unicode20utf8" };
    // Latin-1 and ASCII labels count as windows-1252 too, so byte 0x93 under "iso-8859-1" becomes
    // the quotation mark U+201C, not a control character.
    static constexpr std::array<std::string_view, 17> windows_1252 { "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1",
        "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii",
        "windows-1252", "x-cp1252" };
    // "utf-16" without a byte order means little endian.
    static constexpr std::array<std::string_view, 7> utf16le { "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
        "utf-16", "utf-16le" };
    static constexpr std::array<std::string_view, 2> utf16be { "unicodefffe", "utf-16be" };
    static constexpr std::array<std::string_view, 6> replacement { "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
        "iso-2022-kr", "replacement" };
    // An exact comparison: the label must arrive trimmed and in lower case, as decode_body passes
    // it.
    auto in = [label](auto const& list) { return std::ranges::find(list, label) != list.end(); };
    if (in(utf8))
        return Encoding::Utf8;
    if (in(windows_1252))
        return Encoding::Windows1252;
    if (in(utf16le))
        return Encoding::Utf16Le;
    if (in(utf16be))
        return Encoding::Utf16Be;
    if (in(replacement))
        return Encoding::Replacement;
    return Encoding::Other;
}

} // namespace

// The first charset parameter wins, and text before the first ';' is ignored. Both `text/html;
// charset=utf-8` and `text/html; Charset="utf-8"` give "utf-8"; the letter case of the value is
// kept.
std::optional<std::string> content_type_charset(std::string_view content_type)
{
    auto rest = content_type;
    auto semicolon = rest.find(';');
    while (semicolon != std::string_view::npos) {
        rest.remove_prefix(semicolon + 1);
        auto end = rest.find(';');
        auto parameter = text::trim(rest.substr(0, end), text::k_whatwg_white_space);
        auto equals = parameter.find('=');
        if (equals != std::string_view::npos && text::equals_ignoring_case(text::trim(parameter.substr(0, equals), text::k_whatwg_white_space), "charset")) {
            auto value = text::trim(parameter.substr(equals + 1), text::k_whatwg_white_space);
            if (value.size() >= 2 && value.front() == '"') {
                // A quoted value may hold a ';': take it up to its closing quote.
                auto whole = rest.substr(rest.find('"') + 1);
                // Without a closing quote this is npos and the value takes all that remains.
                auto close = whole.find('"');
                return std::string(whole.substr(0, close));
            }
            return std::string(value);
        }
        // `end` was found in the already shortened `rest`, so it is the right offset for the next
        // round; npos ends the loop.
        semicolon = end;
    }
    return std::nullopt;
}

// Yields text for any input. A byte order mark outranks the declared charset, and UTF-8 is the
// fallback when no charset is given or the one given is unknown.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type)
{
    // The mark itself is cut off and does not appear in the text.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return text::utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF"))
        return decode_utf16(bytes.substr(2), Endian::Big);
    if (bytes.starts_with("\xFF\xFE"))
        return decode_utf16(bytes.substr(2), Endian::Little);

    std::optional<std::string> charset;
    if (content_type)
        charset = content_type_charset(*content_type);
    if (!charset)
        return text::utf8_lossy(bytes);
    auto label = text::ascii_lowered(text::trim(*charset, text::k_whatwg_white_space));
    // An empty label names no encoding; iconv would take it for the locale's.
    if (label.empty())
        return text::utf8_lossy(bytes);
    switch (encoding_for_label(label)) {
    case Encoding::Utf8:
        return text::utf8_lossy(bytes);
    case Encoding::Windows1252:
        return decode_windows_1252(bytes);
    case Encoding::Utf16Le:
        return decode_utf16(bytes, Endian::Little);
    case Encoding::Utf16Be:
        return decode_utf16(bytes, Endian::Big);
    case Encoding::Replacement:
        // These encodings are deliberately not decoded: a body of any length above zero becomes
        // one U+FFFD, written here as its three UTF-8 bytes.
        return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::Other:
        break;
    }
    if (auto decoded = decode_with_iconv(bytes, label))
        return std::move(*decoded);
    return text::utf8_lossy(bytes);
}

} // namespace shell::http
