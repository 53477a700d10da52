// The request's API key is kept out of the texts a request reports.
#include <llm/key_mask.hpp>

#include <shell/base64.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The rows fix where a mask starts and stops. Two keys side by side give two marks, and the "i"
// after abcdefgh stays. Quill7Harbor3Lante is the 20-character key cut to 18, yet it is still
// masked. The three-character key Tok is not masked, or the ordinary word "Token" would be
// damaged.
TEST(LlmKeyMask, MasksTheKeyAsSentAndAsEscapedInJson)
{
    struct Case {
        std::string key;
        std::string text;
        std::string masked;
    };
    Case const cases[] {
        { "Quill7Harbor3Lantern", R"({"error":{"message":"Invalid key Quill7Harbor3Lantern supplied"}})",
            R"({"error":{"message":"Invalid key [REDACTED] supplied"}})" },
        { "Quill7Harbor3Lantern", "Quill7Harbor3LanternQuill7Harbor3Lantern and Quill7Harbor3Lante", "[REDACTED][REDACTED] and [REDACTED]" },
        { "ab\"c\\d\xC3\xA9", R"(key "ab\"c\\d\u00e9" and ab"c\dé)", R"(key "[REDACTED]" and [REDACTED])" },
        { "abcdefgh", "abcdefghabcdefgh!abcdefghi", "[REDACTED][REDACTED]![REDACTED]i" },
        { "", "nothing to hide", "nothing to hide" },
        { "Tok", "Token limit reached", "Token limit reached" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::KeyMask(c.key).apply(c.text), c.masked) << c.text;
    // A mask built without a key must leave the text as it is, like the row with an empty key.
    EXPECT_EQ(morvantix::KeyMask().apply("abc"), "abc");
}

std::string u_escaped(std::string_view text)
{
    std::string out;
    for (unsigned char c : text)
        out += fmt::format("\\u{:04x}", c);
    return out;
}

// Encodes every byte, even letters that need no encoding, with upper-case hex digits: "/" becomes
// %2F and "s" becomes %73.
std::string percent_encoded(std::string_view text)
{
    std::string out;
    for (unsigned char c : text)
        out += fmt::format("%{:02X}", c);
    return out;
}

// Works on its own copy, so the caller's string stays unchanged. The padding is dropped along with
// the two swapped characters.
std::string url_safe(std::string text)
{
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    std::erase(text, '=');
    return text;
}

// What a provider could echo back: the key escaped, encoded, or cut.
TEST(LlmKeyMask, MasksTheKeyInEveryFormAProviderCouldEchoAndAnyRunOfSixteenOfItsCharacters)
{
    // 30 characters. The last three, "x?~", encode to "eD9+" in Base64, so the URL-safe row really
    // differs from the plain one by ending in "-".
    std::string const key = "sk-Quill7Harbor3Lantern/9+Vx?~";
    std::string const tail = key.substr(key.size() - 16);
    struct Case {
        char const* name;
        std::string text;
        std::string masked;
    };
    // The rows with 16 and 15 characters hold the threshold from both sides. Base64 is masked by
    // whole groups of four: in "user:" plus the key, "use" gives dXNl and stays, while "r:s"
    // already holds the key's first character and goes, as does the padding at the end.
    Case const cases[] {
        { "every character \\u-escaped", "bad key " + u_escaped(key) + ".", "bad key [REDACTED]." },
        { "some characters \\u-escaped", R"(bad key "sk-Quill7Harbor3Lantern\/9\u002bVx?\u007e")", R"(bad key "[REDACTED]")" },
        { "escaped twice, a message inside a message", R"({"error":"{\"detail\":\"key sk-Quill7\\u0048arbor3Lantern\\/9+Vx?~\"}"})",
            R"({"error":"{\"detail\":\"key [REDACTED]\"}"})" },
        { "percent-encoded", "GET /v1?key=" + percent_encoded(key) + "&x=1", "GET /v1?key=[REDACTED]&x=1" },
        { "percent-encoded where needed", "key=sk-Quill7Harbor3Lantern%2F9%2BVx%3F~ refused", "key=[REDACTED] refused" },
        { "Base64", "token " + shell::base64_encode(key) + " refused", "token [REDACTED] refused" },
        { "Base64, URL-safe alphabet", "token " + url_safe(shell::base64_encode(key)) + " refused", "token [REDACTED] refused" },
        // The group of four that holds only "use" tells nothing.
        { "Base64 of a longer text", "Authorization: Basic " + shell::base64_encode("user:" + key), "Authorization: Basic dXNl[REDACTED]" },
        { "Base64 in a JSON string", R"({"auth":")" + shell::base64_encode("x" + key) + R"("})", R"({"auth":"[REDACTED]"})" },
        { "cut to its first 16", "key " + key.substr(0, 16) + "... invalid", "key [REDACTED]... invalid" },
        { "cut to its last 16", "key ..." + tail + " invalid", "key ...[REDACTED] invalid" },
        { "16 from its middle, \\u-escaped", "key " + u_escaped(key.substr(5, 16)), "key [REDACTED]" },
        { "15 of it is no secret", "key " + key.substr(0, 15) + "...", "key " + key.substr(0, 15) + "..." },
        { "ordinary text", "Rate limit reached for sk-Quill7, try later", "Rate limit reached for sk-Quill7, try later" },
    };
    morvantix::KeyMask const mask(key);
    for (auto const& c : cases)
        EXPECT_EQ(mask.apply(c.text), c.masked) << c.name << ": " << c.text;
}

// A key shorter than a masked run is masked whole, in every form.
TEST(LlmKeyMask, MasksAShortKeyWholeInEveryForm)
{
    std::string const key = "Kx9!mQ2#pZ";
    struct Case {
        char const* name;
        std::string text;
        std::string masked;
    };
    // The key has 10 characters, so the run of sixteen can't apply. Nine of them stay readable,
    // and the Base64 form is masked together with its "==" padding.
    Case const cases[] {
        { "as sent", "key Kx9!mQ2#pZ", "key [REDACTED]" },
        { "\\u-escaped", "key " + u_escaped(key), "key [REDACTED]" },
        { "percent-encoded", "key=" + percent_encoded(key), "key=[REDACTED]" },
        { "Base64", "key " + shell::base64_encode(key), "key [REDACTED]" },
        { "cut", "key Kx9!mQ2#p", "key Kx9!mQ2#p" },
    };
    morvantix::KeyMask const mask(key);
    for (auto const& c : cases)
        EXPECT_EQ(mask.apply(c.text), c.masked) << c.name << ": " << c.text;
}

} // namespace
