// What the Wayland forms decide without a session: which form a session
// takes, an accelerator in the portal's trigger form, whether the trigger in
// force is it and which shortcuts are not in force as asked, and the key a
// letter is typed with.
#include <wayland/global_shortcuts.hpp>
#include <wayland/remote_keyboard.hpp>
#include <wayland/session.hpp>

#include <shell/services/global_shortcut.hpp>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <map>
#include <string>

namespace {

namespace wayland = shell::desktop::wayland;

TEST(WaylandSessionKind, BothSignsOfAWaylandSessionAreNeeded)
{
    struct Case {
        char const* wayland_display;
        char const* session_type;
        char const* display;
        wayland::SessionKind kind;
    };
    Case const cases[] {
        { "wayland-0", "wayland", ":0", wayland::SessionKind::Wayland },
        { "wayland-0", "wayland", nullptr, wayland::SessionKind::Wayland },
        // XWayland started from a Wayland session without its socket, or an X11 session with a stray socket name.
        { nullptr, "wayland", ":0", wayland::SessionKind::X11 },
        { "", "wayland", ":0", wayland::SessionKind::X11 },
        { "wayland-0", "x11", ":0", wayland::SessionKind::X11 },
        { "wayland-0", nullptr, ":1", wayland::SessionKind::X11 },
        { "wayland-0", "tty", nullptr, wayland::SessionKind::None },
        { nullptr, nullptr, "", wayland::SessionKind::None },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(wayland::session_kind(c.wayland_display, c.session_type, c.display), c.kind)
            << (c.wayland_display ? c.wayland_display : "(unset)") << " " << (c.session_type ? c.session_type : "(unset)") << " "
            << (c.display ? c.display : "(unset)");
    }
}

TEST(WaylandTrigger, AcceleratorsInThePortalsForm)
{
    struct Case {
        char const* accelerator;
        char const* trigger;
    };
    Case const cases[] {
        { "CommandOrControl+Shift+K", "CTRL+SHIFT+k" },
        { "Shift+Alt+CmdOrCtrl+Super+K", "CTRL+ALT+SHIFT+LOGO+k" },
        { "Alt+F5", "ALT+F5" },
        { "CommandOrControl+7", "CTRL+7" },
        { "Super+Num7", "LOGO+KP_7" },
        { "Alt+NumAdd", "ALT+KP_Add" },
        { "CommandOrControl+Space", "CTRL+space" },
        { "Shift+PageUp", "SHIFT+Page_Up" },
        { "Alt+Enter", "ALT+Return" },
        { "CommandOrControl+Backquote", "CTRL+grave" },
        { "CommandOrControl+Quote", "CTRL+apostrophe" },
        { "Alt+ArrowUp", "ALT+Up" },
        { "Alt+Backspace", "ALT+BackSpace" },
    };
    for (auto const& c : cases) {
        auto parsed = shell::parse_accelerator(c.accelerator);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(wayland::xdg_trigger(*parsed), c.trigger) << c.accelerator;
    }
}

TEST(WaylandTrigger, TheTriggerInForceIsTheOneAskedForInAnySpelling)
{
    struct Case {
        char const* asked;
        char const* in_force;
        bool same;
    };
    Case const cases[] {
        { "CTRL+SHIFT+k", "Ctrl+Shift+K", true },
        { "CTRL+SHIFT+k", "Shift+Ctrl+K", true },
        { "CTRL+ALT+SHIFT+LOGO+k", "Meta+Ctrl+Alt+Shift+K", true },
        { "LOGO+k", "Super+K", true },
        { "CTRL+space", "Control+Space", true },
        { "CTRL+plus", "Ctrl+Plus", true },
        { "CTRL+SHIFT+k", "Ctrl+Alt+K", false },      // the user chose another modifier
        { "CTRL+SHIFT+k", "Ctrl+Shift+J", false },    // or another key
        { "CTRL+SHIFT+k", "Ctrl+K", false },          // or one modifier fewer
        { "CTRL+SHIFT+k", "", false },                // the desktop gave it none
        { "ALT+F5", "Alt+F15", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wayland::same_trigger(c.asked, c.in_force), c.same) << c.asked << " / " << c.in_force;
}

TEST(WaylandTrigger, ShortcutsNotInForceAsAskedAreReported)
{
    using Triggers = std::map<std::string, std::string>;
    using Reported = shell::platform::ShortcutTriggers;
    Triggers const asked { { "Ctrl+Shift+K", "CTRL+SHIFT+k" }, { "Alt+F5", "ALT+F5" } };
    struct Case {
        char const* what;
        Triggers in_force;
        bool renewal_failed;
        Reported reported;
    };
    Case const cases[] {
        { "both as asked", { { "Ctrl+Shift+K", "Ctrl+Shift+K" }, { "Alt+F5", "Alt+F5" } }, false, {} },
        { "one changed by the user, one held by another program",
            { { "Ctrl+Shift+K", "Ctrl+Alt+K" }, { "Alt+F5", "" } }, false, { { "Ctrl+Shift+K", "Ctrl+Alt+K" }, { "Alt+F5", "" } } },
        { "a renewal on its way reports none yet", {}, false, {} },
        { "another program's id is not ours", { { "Ctrl+Shift+K", "Ctrl+Shift+K" }, { "Ctrl+J", "" } }, false, {} },
        // The desktop took none: no portal, its error, its refusal or no answer.
        // That is no trigger left empty, which would name another program.
        { "the renewal failed", {}, true, { { "Ctrl+Shift+K", std::nullopt }, { "Alt+F5", std::nullopt } } },
        { "the renewal failed after an earlier session", { { "Ctrl+Shift+K", "Ctrl+Shift+K" }, { "Alt+F5", "" } }, true,
            { { "Ctrl+Shift+K", std::nullopt }, { "Alt+F5", std::nullopt } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wayland::triggers_not_as_asked(asked, c.in_force, c.renewal_failed), c.reported) << c.what;
}

TEST(WaylandKeys, EachLetterHasItsKeyAndNothingElseHasOne)
{
    struct Case {
        char32_t character;
        std::optional<std::uint32_t> key;
    };
    Case const cases[] {
        { U'q', KEY_Q }, { U'p', KEY_P }, { U'a', KEY_A }, { U'c', KEY_C }, { U'l', KEY_L }, { U'z', KEY_Z },
        { U'v', KEY_V }, { U'm', KEY_M }, { U'C', std::nullopt }, { U'1', std::nullopt }, { U' ', std::nullopt },
        // A character whose low byte is a letter's.
        { char32_t(0x163), std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wayland::letter_key(c.character), c.key) << std::uint32_t(c.character);
}

} // namespace
