/*
 * Feeds raw message texts to the call parser and checks what it makes of them: the id, the
 * arguments, and a separate list of keys that stood twice. The list is needed because the parsed
 * arguments keep just one value per key, so a repetition can no longer be seen there. Reading a
 * typed argument later uses the list to refuse such input. One test goes the other way and
 * compares two routes for writing a reply.
 */
#include <shell/envelope.hpp>

#include <tray/tray.hpp>
#include <shell/args.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

TEST(Envelope, NamesKeysThatStandTwiceInOneObject)
{
    struct Case {
        char const* text;
        // Paths start at the arguments, not the message, and are written as JSON Pointers: inside
        // a key ~1 stands for / and ~0 for ~, and array elements go by index. Order counts in the
        // comparison.
        std::vector<std::string> duplicates;
    };
    Case const cases[] {
        { R"({"id":1,"cmd":"x","args":{"a":1,"b":2}})", {} },
        { R"({"id":1,"cmd":"x","args":{"a":1,"a":2}})", { "/a" } },
        { R"({"id":1,"cmd":"x","args":{"prompts":[{"id":"p","name":"n"},{"id":"q","name":"m","id":"r"}]}})", { "/prompts/1/id" } },
        { R"({"id":1,"cmd":"x","args":{"list":[1,[2,3],{"k":1,"k":2}]}})", { "/list/2/k" } },
        { R"({"id":1,"cmd":"x","args":{"a/b":{"c~d":1,"c~d":2}}})", { "/a~1b/c~0d" } },
        // Keys repeated in different objects are not duplicates.
        { R"({"id":1,"cmd":"x","args":{"x":{"k":1},"y":{"k":2}}})", {} },
        // Only the arguments are looked at.
        { R"({"id":1,"id":2,"cmd":"x","args":{}})", {} },
        // A key named once however often it stands.
        { R"({"id":1,"cmd":"x","args":{"a":1,"a":2,"b":0,"a":3}})", { "/a" } },
        { R"({"id":1,"cmd":"x","args":{"o":{"k":1,"k":2,"j":1,"j":2}}})", { "/o/k", "/o/j" } },
        // Objects one after the other at the same depth are each their own.
        { R"({"id":1,"cmd":"x","args":{"x":{"k":1,"k":2},"y":{"k":1,"k":2}}})", { "/x/k", "/y/k" } },
        { R"({"id":1,"cmd":"x","args":{"l":[{"k":1,"k":2},{"k":1,"k":2}]}})", { "/l/0/k", "/l/1/k" } },
        // Past the first few members, keys are found through the object's index.
        { R"({"id":1,"cmd":"x","args":{"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"b":1,"j":0,"i":1}})",
            { "/b", "/i" } },
    };
    for (auto const& c : cases) {
        auto call = shell::parse_call_envelope(c.text);
        ASSERT_TRUE(call.has_value()) << c.text;
        EXPECT_EQ(call->duplicate_keys, c.duplicates) << c.text;
    }
}

TEST(Envelope, ArgumentsReadWholeAndARepeatedKeyKeepsItsFirstPlaceAndLastValue)
{
    struct Case {
        char const* args;
        char const* read;
    };
    // In the first row a is read as 1, then b, then a again: the value becomes 3 but a stays ahead
    // of b. In the second the whole earlier object under x is replaced, not merged.
    Case const cases[] {
        { R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})" },
        { R"({"o":{"x":[1],"y":0,"x":{"z":[]}}})", R"({"o":{"x":{"z":[]},"y":0}})" },
        { R"({"l":[1,[2,{}],{"k":[]}],"n":null,"f":1.5,"u":18446744073709551615,"i":-3,"t":true,"s":"\u00e9\n"})",
            R"({"l":[1,[2,{}],{"k":[]}],"n":null,"f":1.5,"u":18446744073709551615,"i":-3,"t":true,"s":"é\n"})" },
        { R"({})", R"({})" },
    };
    for (auto const& c : cases) {
        auto call = shell::parse_call_envelope(std::string(R"({"id":2,"cmd":"x","args":)") + c.args + "}");
        ASSERT_TRUE(call.has_value()) << c.args;
        // Compared as text, so the order of the members and the form of the numbers count as well.
        EXPECT_EQ(std::get<shell::Json>(call->payload).dump(), c.read);
    }
}

TEST(Envelope, AKeyRepeatedThousandsOfTimesUnderALongPathIsNamedOnce)
{
    // Naming the key at each of its 9,999 repetitions would copy a path of 50,003 characters each
    // time, about 500 million in all.
    std::string const long_key(50'000, 'k');
    std::string text = R"({"id":4,"cmd":"x","args":{")" + long_key + R"(":{)";
    for (int i = 0; i < 10'000; ++i)
        text += std::string(i ? "," : "") + R"("a":1)";
    text += "}}}";
    auto call = shell::parse_call_envelope(text);
    ASSERT_TRUE(call.has_value()) << call.error().text;
    EXPECT_EQ(call->duplicate_keys, std::vector<std::string> { "/" + long_key + "/a" });
}

TEST(Envelope, DuplicatesNamingMoreThanTheMessageHoldsAreRefusedWithTheId)
{
    // Many different keys twice each, under a long path: naming each would
    // repeat the path thousands of times.
    std::string text = R"({"id":5,"cmd":"x","args":{")" + std::string(5'000, 'k') + R"(":{)";
    // The message has about 43,000 characters, while 2,000 paths of over 5,000 characters each
    // would come to more than 10 million.
    for (int i = 0; i < 2'000; ++i)
        text += std::string(i ? "," : "") + fmt::format(R"("k{0}":1,"k{0}":2)", i);
    text += "}}}";
    auto call = shell::parse_call_envelope(text);
    ASSERT_FALSE(call.has_value());
    // The id is still known on failure, so the refusal can be matched to its call.
    EXPECT_EQ(call.error().id, 5);
    EXPECT_EQ(call.error().text, "invalid message: too many duplicate keys");
}

// JSON.stringify writes a surrogate without its partner as an escape (text
// cut in the middle of an emoji); the call is read, the surrogate as U+FFFD.
TEST(Envelope, LoneSurrogatesReadAsReplacementCharacters)
{
    struct Case {
        char const* value; // as JSON text inside a string
        char const* read;  // as UTF-8
    };
    Case const cases[] {
        { R"(cut \ud83d)", "cut \xEF\xBF\xBD" },
        { R"(\ude00 tail)", "\xEF\xBF\xBD tail" },
        { R"(\uD800\uD800)", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { R"(\ud800\u0041)", "\xEF\xBF\xBD" "A" },
        { R"(\ud83d\ude00 whole)", "\xF0\x9F\x98\x80 whole" },
        { R"(\\ud800 is text)", "\\ud800 is text" },
        { R"(\"\ud800\")", "\"\xEF\xBF\xBD\"" },
    };
    for (auto const& c : cases) {
        // Each text also carries a key with a lone low surrogate, as keys have to be read the same
        // way as values.
        std::string const text = std::string(R"({"id":6,"cmd":"x","args":{"t":")") + c.value + R"(","k\udc00":1}})";
        auto call = shell::parse_call_envelope(text);
        ASSERT_TRUE(call.has_value()) << c.value << ": " << call.error().text;
        EXPECT_EQ(call->id, 6);
        auto const& args = std::get<shell::Json>(call->payload);
        EXPECT_EQ(args["t"], c.read) << c.value;
        EXPECT_TRUE(args.contains("k\xEF\xBF\xBD")) << args.dump();
    }
}

TEST(Envelope, AReplysTextIsTheEnvelopesText)
{
    // The object has b before a and the last string is not valid UTF-8, so both ways of writing
    // must agree on member order and on bad bytes too.
    shell::Json const values[] { nullptr, 7, "text \"quoted\" \u00fc", shell::Json::parse(R"([{"b":1,"a":[true,null,1.5]}])"),
        std::string("\xff not UTF-8") };
    for (auto const& id : { shell::Json(3), shell::Json(nullptr) }) {
        for (auto const& value : values) {
            for (bool ok : { true, false }) {
                shell::Reply reply { ok, value };
                EXPECT_EQ(shell::reply_text(id, reply), shell::dump_json(shell::reply_envelope(id, reply))) << value;
            }
        }
    }
}

TEST(Envelope, ATrayEntryWithAFieldTwiceIsRefused)
{
    auto envelope = shell::parse_call_envelope(
        R"({"id":1,"cmd":"update_tray_prompts","args":{"prompts":[{"id":"a","name":"A","name":"B"}]}})");
    // The repetition is no parse error; it is refused only when the argument is read as tray
    // entries.
    ASSERT_TRUE(envelope.has_value());
    shell::Invoke call;
    call.command = envelope->command;
    call.payload = envelope->payload;
    // Without this list the repetition would go unnoticed: the payload holds one name, the later
    // "B".
    call.duplicate_keys = envelope->duplicate_keys;
    auto prompts = shell::required_arg<std::vector<morvantix::PromptMenuItem>>(call, "prompts");
    ASSERT_FALSE(prompts.has_value());
    EXPECT_EQ(prompts.error(), "invalid args `prompts` for command `update_tray_prompts`: duplicate field `name`");
}

} // namespace
