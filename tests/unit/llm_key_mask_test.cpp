// The request's API key is kept out of the texts a request reports.
#include <llm/key_mask.hpp>

#include <gtest/gtest.h>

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
        { "Quill7Harbor3Lantern", "Quill7Harbor3LanternQuill7Harbor3Lantern and Quill7Harbor3Lanter", "[REDACTED][REDACTED] and Quill7Harbor3Lanter" },
        { "ab\"c\\d\xC3\xA9", R"(key "ab\"c\\d\u00e9" and ab"c\dé)", R"(key "[REDACTED]" and [REDACTED])" },
        { "abcdefgh", "abcdefghabcdefgh!abcdefghi", "[REDACTED][REDACTED]![REDACTED]i" },
        { "", "nothing to hide", "nothing to hide" },
        { "Tok", "Token limit reached", "Token limit reached" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::KeyMask(c.key).apply(c.text), c.masked) << c.text;
    EXPECT_EQ(morvantix::KeyMask().apply("abc"), "abc");
}
