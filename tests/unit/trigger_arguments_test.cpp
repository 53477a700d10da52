/*
 * Tests how the program's arguments are read: without --trigger there is no trigger, a bare
 * --trigger or one followed by --autostart gives the default one, and clipboard or prompt: with an
 * id names the kind.
 */
#include <app/trigger.hpp>

#include <gtest/gtest.h>

namespace {

using morvantix::Trigger;

TEST(TriggerArguments, TheThreeFormsAndTheRest)
{
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments arguments;
        std::optional<Trigger> trigger;
    };
    Case const cases[] {
        { { "morvantix" }, std::nullopt },
        { { "morvantix", "--autostart" }, std::nullopt },
        { { "morvantix", "--trigger" }, Trigger {} },
        { { "morvantix", "--trigger", "--autostart" }, Trigger {} },
        { { "morvantix", "--trigger", "clipboard" }, Trigger { Trigger::Kind::Clipboard, "" } },
        { { "morvantix", "--trigger", "prompt:3f2a" }, Trigger { Trigger::Kind::Prompt, "3f2a" } },
        // An id is taken whole, colons and all.
        { { "morvantix", "--trigger", "prompt:a:b c" }, Trigger { Trigger::Kind::Prompt, "a:b c" } },
    };
    for (auto const& c : cases) {
        auto trigger = morvantix::trigger_from_arguments(c.arguments);
        // The outer result says whether the arguments could be read, the inner one whether they
        // held a trigger.
        ASSERT_TRUE(trigger) << trigger.error();
        EXPECT_EQ(*trigger, c.trigger) << c.arguments.back();
    }
    // An empty id, another case, an unknown word and a prompt without its colon are refused, not
    // taken as the default.
    for (auto value : { "prompt:", "Clipboard", "global", "prompt" }) {
        auto refused = morvantix::trigger_from_arguments(Arguments { "morvantix", "--trigger", value });
        ASSERT_FALSE(refused) << value;
        EXPECT_EQ(refused.error(),
            "Unknown trigger '" + std::string(value) + "': use --trigger, --trigger clipboard or --trigger prompt:<id>");
    }
}

} // namespace
