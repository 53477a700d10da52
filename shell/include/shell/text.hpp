// The small text helpers of the shell and the program, each written once:
// UTF-8 encoding and checking, ASCII case folding, trimming and blank tests,
// hex digits. Case folding is ASCII only, whatever the process locale says:
// header names, labels and file endings are ASCII by definition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::text {

// The white space of the C locale's isspace: blank, tab, LF, VT, FF, CR.
inline constexpr std::string_view k_ascii_white_space = " \t\n\v\f\r";
// WHATWG's ASCII white space, the set HTTP fields and MIME types trim: no VT.
inline constexpr std::string_view k_whatwg_white_space = " \t\n\f\r";

// Appends the UTF-8 form of one code point (the caller passes a scalar value).
void append_utf8(std::string& out, char32_t code);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view bytes);

// How many U+FFFD a malformed sequence becomes: one per maximal ill-formed
// subpart (as browsers decode), or one per byte (as GLib's make_valid does,
// though NUL bytes stay: the X11 clipboard reads text this way).
enum class Replacement {
    PerMaximalSubpart,
    PerByte,
};

// UTF-8 with every malformed sequence replaced by U+FFFD, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes, Replacement replacement = Replacement::PerMaximalSubpart);
std::string utf8_lossy(std::string_view bytes, Replacement replacement = Replacement::PerMaximalSubpart);

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// The text without the characters of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = k_ascii_white_space);
// Whether the text holds nothing but characters of `blanks` (or nothing).
bool is_blank(std::string_view text, std::string_view blanks = k_ascii_white_space);

// Unicode's White_Space property: the ASCII ones, NEL, no-break and the
// typographic spaces, the line and paragraph separators.
bool is_unicode_white_space(char32_t code);

// "true" or "false", as log lines write a setting.
constexpr char const* flag(bool value)
{
    return value ? "true" : "false";
}

// The value of one hex digit, either case; none for any other character.
std::optional<unsigned> hex_digit_value(char c);

} // namespace shell::text
