/*
 * Tests the UTF-8, ASCII and white-space helpers of shell::text, mostly from tables whose rows
 * hold an input and the result expected of it. The rows of ill-formed text go through lossy
 * conversion in both replacement modes, validation and appending, so one row also holds these
 * functions to each other. Many inputs sit at the edges of ranges, where an off-by-one would show
 * first. Bytes are written as escapes, with a literal split where the next letter would be read as
 * a further hex digit.
 */
#include <shell/text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text = shell::text;

namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
constexpr std::string_view k_fffd = "\xEF\xBF\xBD";

// Spells out how many replacements a row expects: a cut E2 82 gives one for the whole subpart, or
// two when each byte counts.
std::string replaced(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += k_fffd;
    return out;
}

} // namespace

TEST(TextUtf8, LossyReplacesEachMaximalIllFormedSubpartOnceOrEachOfItsBytes)
{
    // text is the default result, per_byte the one for Replacement::PerByte; they differ only
    // where a cut but so far legal sequence is longer than one byte.
    struct Case {
        char const* name;
        std::string bytes;
        std::string text;
        std::string per_byte;
    };
    // E0 80 AF gives three marks even by default: E0 must be followed by A0 to BF, so 80 cannot
    // belong to it and each byte stands alone. The same goes for ED A0 (a surrogate) and F4 90
    // (past the last code point).
    Case const cases[] {
        { "empty", "", "", "" },
        { "ascii with a NUL", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3) },
        { "two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "edges of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
            "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
            "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
        { "stray continuation byte", "a\x80" "b", "a" + replaced(1) + "b", "a" + replaced(1) + "b" },
        { "byte that never starts a sequence", "\xFF\xFE", replaced(2), replaced(2) },
        { "cut three-byte sequence", "\xE2\x82" "x", replaced(1) + "x", replaced(2) + "x" },
        { "cut four-byte sequence at the end", "\xF0\x9F\x98", replaced(1), replaced(3) },
        { "lead byte alone at the end", "ok\xC3", "ok" + replaced(1), "ok" + replaced(1) },
        { "overlong two bytes", "\xC0\xAF", replaced(2), replaced(2) },
        { "overlong three bytes", "\xE0\x80\xAF", replaced(3), replaced(3) },
        { "surrogate", "\xED\xA0\x80", replaced(3), replaced(3) },
        { "past U+10FFFF", "\xF4\x90\x80\x80", replaced(4), replaced(4) },
        { "lead followed by a new lead", "\xE2\xC3\xA9", replaced(1) + "\xC3\xA9", replaced(1) + "\xC3\xA9" },
        { "cut sequence before a whole one", "\xF0\x9F\xE2\x82\xAC", replaced(1) + "\xE2\x82\xAC", replaced(2) + "\xE2\x82\xAC" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(text::utf8_lossy(c.bytes), c.text) << c.name;
        EXPECT_EQ(text::utf8_lossy(c.bytes, text::Replacement::PerByte), c.per_byte) << c.name;
        // Valid text is exactly what the conversion leaves unchanged, so the expected verdict is
        // derived from the row and needs no column.
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
        std::string appended = "head:";
        text::append_utf8_lossy(appended, c.bytes);
        EXPECT_EQ(appended, "head:" + c.text) << c.name;
    }
}

TEST(TextUtf8, EncodesEveryLengthAndReadsBackAsValid)
{
    struct Case {
        char32_t code;
        std::string bytes;
    };
    // The last code of each length and the first of the next: 7F is one byte, 80 two, 7FF two, 800
    // three, 10000 four.
    Case const cases[] {
        { U'A', "A" },
        { 0x7F, "\x7F" },
        { 0x80, "\xC2\x80" },
        { 0x7FF, "\xDF\xBF" },
        { 0x800, "\xE0\xA0\x80" },
        { 0xFFFD, "\xEF\xBF\xBD" },
        { 0x10000, "\xF0\x90\x80\x80" },
        { 0x10FFFF, "\xF4\x8F\xBF\xBF" },
    };
    for (auto const& c : cases) {
        std::string out = "x";
        text::append_utf8(out, c.code);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << unsigned(c.code);
        EXPECT_TRUE(text::is_valid_utf8(out));
    }
}

TEST(TextAscii, CaseFoldingTouchesAsciiLettersOnly)
{
    EXPECT_EQ(text::ascii_lowered("Content-Type: TEXT/Plain \xC3\x89"), "content-type: text/plain \xC3\x89");
    EXPECT_TRUE(text::equals_ignoring_case("Charset", "cHARSET"));
    EXPECT_FALSE(text::equals_ignoring_case("charset", "charsets"));
    // Bytes above ASCII match only themselves, in every locale.
    EXPECT_FALSE(text::equals_ignoring_case("\xC9", "\xE9"));
    // [ and { are 5B and 7B, apart by the same bit 20 as a letter's two cases, so folding by that
    // bit alone would match them.
    EXPECT_FALSE(text::equals_ignoring_case("[", "{"));

    EXPECT_TRUE(text::starts_with_ignoring_case("Bearer abc", "bearer "));
    EXPECT_TRUE(text::starts_with_ignoring_case("abc", ""));
    EXPECT_FALSE(text::starts_with_ignoring_case("bear", "bearer"));
    EXPECT_TRUE(text::ends_with_ignoring_case("INDEX.HTML", ".html"));
    EXPECT_FALSE(text::ends_with_ignoring_case("html", ".html"));
    EXPECT_FALSE(text::ends_with_ignoring_case("index.htm", ".html"));
}

TEST(TextBlanks, TrimAndBlankUseTheGivenSet)
{
    struct Case {
        std::string_view text;
        std::string_view blanks;
        std::string_view trimmed;
    };
    // With only space and tab as blanks, trimming stops at the vertical tabs and leaves the spaces
    // between them. A no-break space (C2 A0) is not in the ASCII set.
    Case const cases[] {
        { "", text::k_ascii_white_space, "" },
        { " \t\n\v\f\r", text::k_ascii_white_space, "" },
        { "\t a b \r\n", text::k_ascii_white_space, "a b" },
        { "x", text::k_ascii_white_space, "x" },
        { " \v a \v ", " \t", "\v a \v" },
        { "\xC2\xA0" "a", text::k_ascii_white_space, "\xC2\xA0" "a" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(text::trim(c.text, c.blanks), c.trimmed) << c.text;
        EXPECT_EQ(text::is_blank(c.text, c.blanks), c.trimmed.empty()) << c.text;
    }
    EXPECT_EQ(text::trim("  a  "), "a");
    EXPECT_TRUE(text::is_blank("\r\n"));
}

TEST(TextBlanks, UnicodeWhiteSpaceIsTheStandardsSet)
{
    for (char32_t code : { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
             0x205F, 0x3000 })
        EXPECT_TRUE(text::is_unicode_white_space(code)) << std::hex << unsigned(code);
    // Near misses: the zero-width and format characters are not white space.
    for (char32_t code : { 0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x1FFF, 0x200B, 0x200D, 0x2060, 0xFEFF,
             0x3001 })
        EXPECT_FALSE(text::is_unicode_white_space(code)) << std::hex << unsigned(code);
}

TEST(TextHex, DigitsOfEitherCaseAndNothingElse)
{
    for (std::string_view digits : { "0123456789abcdef", "0123456789ABCDEF" }) {
        for (unsigned value = 0; value < 16; ++value)
            EXPECT_EQ(text::hex_digit_value(digits[value]), value) << digits[value];
    }
    // The neighbours of the three digit ranges: / and : around 0 to 9, @ and G around A to F, the
    // backtick and g around a to f.
    for (char c : std::string_view("gG/:@`x -"))
        EXPECT_FALSE(text::hex_digit_value(c).has_value()) << c;
    EXPECT_STREQ(text::flag(true), "true");
    EXPECT_STREQ(text::flag(false), "false");
}
