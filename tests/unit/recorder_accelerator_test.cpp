// The texts the pages' shortcut recorder writes are read by the core's
// accelerator parser as the same keys, whatever the order of the modifiers.
// The recorder's own test checks its key names against the same file.
#include "support/files.hpp"

#include <shell/json.hpp>
#include <shell/services/global_shortcut.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Shortcut;

TEST(RecorderAccelerators, EveryKeyNameParsesAsThatKeyAfterAnyModifierOrder)
{
    auto const fixture = shell::Json::parse(test_support::read_text(MORVANTIX_ACCELERATOR_FIXTURES "/recorder-keys.json"));
    EXPECT_EQ(fixture.at("modifiers"), shell::Json::parse(R"(["CommandOrControl", "Alt", "Shift"])"));
    std::vector<std::string> const prefixes {
        "CommandOrControl+", "Alt+", "Shift+", "Shift+CommandOrControl+", "Alt+Shift+", "Shift+Alt+CommandOrControl+",
    };
    std::uint8_t const modifiers[] {
        Shortcut::Control, Shortcut::Alt, Shortcut::Shift, Shortcut::Control | Shortcut::Shift, Shortcut::Alt | Shortcut::Shift,
        Shortcut::Control | Shortcut::Alt | Shortcut::Shift,
    };
    ASSERT_GT(fixture.at("keys").size(), 100u);
    for (auto const& entry : fixture.at("keys")) {
        auto const key = entry.at(1).get<std::string>();
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            auto const text = prefixes[i] + key;
            auto parsed = shell::parse_accelerator(text);
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->key, key) << text;
            EXPECT_EQ(parsed->modifiers, modifiers[i]) << text;
        }
    }
}

} // namespace
