// read_json: the same documents and error places as Json::parse, in time that
// follows the text's size, with a depth bound.
#include <shell/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::Json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string many_keys(std::size_t keys, std::string const& extra)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(keys - i) + "\":" + std::to_string(i);
    return text + extra + "}";
}

TEST(ReadJson, ReadsWhatTheParserReadsMembersInTheirOrder)
{
    std::string const texts[] {
        R"({"b":1,"a":[true,false,null],"c":{"z":"\u00e9\ud83d\ude00","y":-0.5e3}})",
        R"({"a":1,"b":2,"a":3})",                    // a repeated key: first place, last value
        R"({"a":{"x":1},"a":{"y":2},"b":[{"c":1,"c":2}]})",
        many_keys(20, R"(,"k3":"again","k20":[1])"), // repeated keys past the scanned few
        many_keys(2000, ""),
        R"([1,18446744073709551615,-9223372036854775808,1.5,"s",{}])",
        " \"text\" ", "0", "null", nested_arrays(300),
    };
    for (auto const& text : texts) {
        auto read = shell::read_json(text);
        ASSERT_TRUE(read) << text;
        auto parsed = Json::parse(text);
        EXPECT_EQ(*read, parsed) << text;
        EXPECT_EQ(read->dump(), parsed.dump()) << text; // the members in the same order
    }
}

TEST(ReadJson, StopsWhereTheParserStops)
{
    std::string const texts[] { "", "{", R"({"theme": "dark")", "{not json", "{\"a\": \"\xff\"}", "\xff\xfe{}",
        "[1,]", "{} {}", R"({"a" 1})", "01", "[1e999999]" };
    for (auto const& text : texts) {
        auto read = shell::read_json(text);
        ASSERT_FALSE(read) << text;
        EXPECT_FALSE(read.error().too_deep);
        try {
            auto parsed = Json::parse(text);
            ADD_FAILURE() << "parsed as " << parsed.dump() << ": " << text;
        } catch (Json::parse_error const& error) {
            EXPECT_EQ(read.error().byte, error.byte) << text;
        } catch (Json::out_of_range const&) {
            // a number too large for a double: no byte to compare
        }
    }
}

TEST(ReadJson, RefusesNestingPastTheBound)
{
    struct Case {
        std::string text;
        bool read;
    };
    Case const cases[] {
        { nested_arrays(256), true },
        { nested_arrays(257), false },
        { "{\"a\":" + nested_arrays(255) + "}", true },
        { "{\"a\":" + nested_arrays(256) + "}", false },
        { nested_arrays(100'000), false },
    };
    for (auto const& c : cases) {
        auto read = shell::read_json(c.text, 256);
        EXPECT_EQ(bool(read), c.read) << c.text.size();
        if (!read) {
            EXPECT_TRUE(read.error().too_deep);
        }
    }
}

} // namespace
