#include <shell/envelope.hpp>

#include <lib/tray.hpp>
#include <shell/args.hpp>

#include <gtest/gtest.h>

namespace {

TEST(Envelope, NamesKeysThatStandTwiceInOneObject)
{
    struct Case {
        char const* text;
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
    };
    for (auto const& c : cases) {
        auto call = shell::parse_call_envelope(c.text);
        ASSERT_TRUE(call.has_value()) << c.text;
        EXPECT_EQ(call->duplicate_keys, c.duplicates) << c.text;
    }
}

TEST(Envelope, ATrayEntryWithAFieldTwiceIsRefused)
{
    auto envelope = shell::parse_call_envelope(
        R"({"id":1,"cmd":"update_tray_prompts","args":{"prompts":[{"id":"a","name":"A","name":"B"}]}})");
    ASSERT_TRUE(envelope.has_value());
    shell::Invoke call;
    call.command = envelope->command;
    call.payload = envelope->payload;
    call.duplicate_keys = envelope->duplicate_keys;
    auto prompts = shell::required_arg<std::vector<morvantix::PromptMenuItem>>(call, "prompts");
    ASSERT_FALSE(prompts.has_value());
    EXPECT_EQ(prompts.error(), "invalid args `prompts` for command `update_tray_prompts`: duplicate field `name`");
}

} // namespace
