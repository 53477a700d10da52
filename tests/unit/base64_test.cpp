/*
 * Checks the shell's base64 functions in both directions against fixed pairs of bytes and text,
 * then gives the decoder malformed texts that it must refuse.
 */
#include <shell/base64.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text_of(std::vector<std::uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    using namespace std::string_view_literals;
    // The last row needs its sv suffix: a plain literal would end at the leading zero byte and
    // compare an empty view.
    for (auto const& [bytes, text] : {
             Case { "", "" },
             Case { "f", "Zg==" },
             Case { "fo", "Zm8=" },
             Case { "foo", "Zm9v" },
             Case { "foob", "Zm9vYg==" },
             Case { "fooba", "Zm9vYmE=" },
             Case { "foobar", "Zm9vYmFy" },
             Case { "\x00\xff\xfe\x01"sv, "AP/+AQ==" },
         }) {
        EXPECT_EQ(shell::base64_encode(bytes), text) << bytes;
        auto decoded = shell::base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(text_of(*decoded), bytes) << text;
    }
}

TEST(Base64, RefusesAnythingButThePaddedStandardAlphabet)
{
    // Short or missing padding, a line feed, the URL-safe characters - and _, padding in front or
    // inside, a space, and two padded texts joined.
    for (auto text : { "Zg=", "Zg", "Z===", "Zm9v\n", "Zm9-", "Zm9_", "Zm=v", "=Zm9", "Zm9v Zm9v", "Zg==Zg==" })
        EXPECT_FALSE(shell::base64_decode(text)) << text;
}

} // namespace
