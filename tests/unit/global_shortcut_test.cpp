// The global-shortcut service: the accelerator parser, registration with its
// press and release callbacks, and the page commands, in the memory form.
#include "support/harness.hpp"

#include <shell/services/global_shortcut.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::GlobalShortcuts;
using shell::Json;
using shell::Shortcut;
using shell::ShortcutState;

struct ValidCase {
    char const* text;
    char const* canonical;
};

// Letter case does not matter, and aliases fold into one name: Ctrl, CmdOrCtrl and control become
// CommandOrControl, KeyQ becomes Q, Numpad3 becomes Num3. The canonical text puts CommandOrControl
// before Alt before Shift, whatever the input order. Number pad keys stay apart from the digit
// row, so Num7 does not become 7. A key can stand without a modifier, as F1 shows, and spaces
// around a part are dropped.
TEST(Accelerator, ParsesTheRecorderTextsAndTheUsualSpellings)
{
    ValidCase const cases[] = {
        { "CommandOrControl+Shift+K", "CommandOrControl+Shift+K" },
        { "Shift+CommandOrControl+K", "CommandOrControl+Shift+K" },
        { "Alt+Space", "Alt+Space" },
        { "CommandOrControl+Alt+Shift+F12", "CommandOrControl+Alt+Shift+F12" },
        { "Ctrl+k", "CommandOrControl+K" },
        { "control+SHIFT+a", "CommandOrControl+Shift+A" },
        { "CmdOrCtrl+1", "CommandOrControl+1" },
        { "CommandOrCtrl+0", "CommandOrControl+0" },
        { "Super+E", "Super+E" },
        { "Meta+E", "Super+E" },
        { "Option+Up", "Alt+Up" },
        { "F1", "F1" },
        { "F24", "F24" },
        { "CommandOrControl+Num7", "CommandOrControl+Num7" },
        { "CommandOrControl+NumAdd", "CommandOrControl+NumAdd" },
        { "Alt+NumEnter", "Alt+NumEnter" },
        { "Alt+Numpad3", "Alt+Num3" },
        { "Alt+NumpadDecimal", "Alt+NumDecimal" },
        { "Shift+Down", "Shift+Down" },
        { "Shift+ArrowLeft", "Shift+Left" },
        { "CommandOrControl+KeyQ", "CommandOrControl+Q" },
        { "CommandOrControl+Digit5", "CommandOrControl+5" },
        { "CommandOrControl+Escape", "CommandOrControl+Escape" },
        { "CommandOrControl+Esc", "CommandOrControl+Escape" },
        { "Alt+Return", "Alt+Enter" },
        { "CommandOrControl+BracketLeft", "CommandOrControl+BracketLeft" },
        { "CommandOrControl+Backquote", "CommandOrControl+Backquote" },
        { "Alt+PageDown", "Alt+PageDown" },
        { "Alt+PrintScreen", "Alt+PrintScreen" },
        { "Alt+NumLock", "Alt+NumLock" },
        { "Alt+IntlBackslash", "Alt+IntlBackslash" },
        { " CommandOrControl + Shift + K ", "CommandOrControl+Shift+K" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::parse_accelerator(c.text);
        // The streamed error() is evaluated only when the check fails, that is, when there is an
        // error to read.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->text(), c.canonical);
        // The canonical text is what the core stores and later parses again.
        auto again = shell::parse_accelerator(parsed->text());
        ASSERT_TRUE(again.has_value());
        // Comparing the parsed values, not just the texts, shows that nothing is lost by storing
        // the text.
        EXPECT_EQ(*again, *parsed);
    }
}

TEST(Accelerator, OrderAndSpellingOfModifiersDoNotMakeADifferentCombination)
{
    auto a = shell::parse_accelerator("Shift+Alt+CommandOrControl+K");
    auto b = shell::parse_accelerator("ctrl+alt+shift+k");
    // Stops the test here if either text was refused, as the lines below dereference both.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    auto c = shell::parse_accelerator("CommandOrControl+Alt+J");
    ASSERT_TRUE(c);
    EXPECT_NE(*a, *c);
}

struct InvalidCase {
    char const* text;
    char const* error;
};

TEST(Accelerator, RefusesMalformedTextsWithTheReason)
{
    // The message quotes the whole input untouched, spaces included, and names a part the way it
    // was typed: in Super+Meta both mean the same modifier, and the second spelling, Meta, is
    // reported. Only + separates parts, so CommandOrControl++ splits into a modifier and two empty
    // parts, while the text with spaces alone is one single unknown key. F0 and F25 lie just
    // outside the function keys F1 and F24 accepted above.
    InvalidCase const cases[] = {
        { "", R"(Invalid accelerator "": no key given)" },
        { "   ", R"(Invalid accelerator "   ": no key given)" },
        { "CommandOrControl+Shift", R"(Invalid accelerator "CommandOrControl+Shift": no key after the modifiers)" },
        { "Super+Meta", R"(Invalid accelerator "Super+Meta": modifier "Meta" given twice)" },
        { "Ctrl+Control+K", R"(Invalid accelerator "Ctrl+Control+K": modifier "Control" given twice)" },
        { "K+CommandOrControl", R"(Invalid accelerator "K+CommandOrControl": modifier "CommandOrControl" after the key "K")" },
        { "CommandOrControl+K+J", R"(Invalid accelerator "CommandOrControl+K+J": more than one key ("K" and "J"))" },
        { "CommandOrControl+Foo", R"(Invalid accelerator "CommandOrControl+Foo": unknown key "Foo")" },
        { "CommandOrControl++", R"(Invalid accelerator "CommandOrControl++": empty part between "+" signs)" },
        { "+K", R"(Invalid accelerator "+K": empty part between "+" signs)" },
        { "Alt+F25", R"(Invalid accelerator "Alt+F25": unknown key "F25")" },
        { "Alt+F0", R"(Invalid accelerator "Alt+F0": unknown key "F0")" },
        { "Alt+Num", R"(Invalid accelerator "Alt+Num": unknown key "Num")" },
        { "Alt+NumPlus", R"(Invalid accelerator "Alt+NumPlus": unknown key "NumPlus")" },
        { "Alt+KeyAB", R"(Invalid accelerator "Alt+KeyAB": unknown key "KeyAB")" },
        { "Alt+ä", R"(Invalid accelerator "Alt+ä": unknown key "ä")" },
        { "CommandOrControl Shift K", R"(Invalid accelerator "CommandOrControl Shift K": unknown key "CommandOrControl Shift K")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::parse_accelerator(c.text);
        ASSERT_FALSE(parsed.has_value()) << parsed->text();
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// The program on the fake backend with the service; the test thread is its main thread.
struct ShortcutHarness {
    test_support::Harness harness { [](shell::Builder& builder) {
        builder.service(std::make_unique<shell::GlobalShortcutService>());
    } };
    // Taken from the program that harness runs, so harness has to be declared first.
    std::shared_ptr<GlobalShortcuts> shortcuts = harness.app().state<GlobalShortcuts>();
};

Shortcut parsed(char const* text)
{
    auto shortcut = shell::parse_accelerator(text);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot stand
    // in a function that returns one. A refused text marks the test as failed and goes on with a
    // default Shortcut.
    EXPECT_TRUE(shortcut.has_value()) << text;
    return shortcut.value_or(Shortcut {});
}

// What a handler was told, and on which thread. Shared with the handler, as the
// release thread may still be finishing when the test ends.
struct Seen : std::enable_shared_from_this<Seen> {
    // Guards calls, which the press and the release change from different threads.
    std::mutex mutex;
    std::vector<std::pair<ShortcutState, std::thread::id>> calls;
    // Can be fulfilled once: a second Released told to the same handler would make set_value
    // throw.
    std::promise<void> released;

    shell::ShortcutHandler handler()
    {
        // Needs a Seen already owned by a shared_ptr, as shared_from_this throws otherwise; the
        // tests make it with make_shared. The captured pointer keeps the record alive as long as
        // the handler exists.
        return [self = shared_from_this()](ShortcutState state) {
            {
                std::lock_guard lock(self->mutex);
                self->calls.emplace_back(state, std::this_thread::get_id());
            }
            // Signalled after the call is recorded and the lock given up, so a test that wakes
            // from released finds the release in calls.
            if (state == ShortcutState::Released)
                self->released.set_value();
        };
    }
};

TEST(GlobalShortcuts, RegisterRefusesACombinationAlreadyHeldAndUnregisterFreesIt)
{
    ShortcutHarness h;
    ASSERT_TRUE(h.shortcuts);
    EXPECT_EQ(h.shortcuts->form(), GlobalShortcuts::Form::Memory);
    auto k = parsed("CommandOrControl+Shift+K");

    EXPECT_FALSE(h.shortcuts->is_registered(k));
    EXPECT_TRUE(h.shortcuts->register_shortcut(k, [](ShortcutState) { }).has_value());
    EXPECT_TRUE(h.shortcuts->is_registered(k));
    // Lookup goes by combination, not by text: another order, case and spelling finds the same
    // registration, while leaving out Shift names a different one.
    EXPECT_TRUE(h.shortcuts->is_registered(parsed("shift+ctrl+k")));
    EXPECT_FALSE(h.shortcuts->is_registered(parsed("CommandOrControl+K")));

    auto again = h.shortcuts->register_shortcut(parsed("Shift+Ctrl+K"), [](ShortcutState) { });
    ASSERT_FALSE(again.has_value());
    // The refusal names the canonical text, not the spelling passed in.
    EXPECT_EQ(again.error(), "CommandOrControl+Shift+K is already registered");

    EXPECT_TRUE(h.shortcuts->unregister_shortcut(k).has_value());
    EXPECT_FALSE(h.shortcuts->is_registered(k));
    auto twice = h.shortcuts->unregister_shortcut(k);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "CommandOrControl+Shift+K is not registered");
    // A combination that was let go can be taken again, so nothing of the first registration may
    // linger.
    EXPECT_TRUE(h.shortcuts->register_shortcut(k, [](ShortcutState) { }).has_value());
}

// A caller whose registration was refused names a combination someone else
// holds: letting go of it in that caller's name leaves the holder's in place.
TEST(GlobalShortcuts, OnlyTheOwnerLetsGoOfARegistration)
{
    ShortcutHarness h;
    auto k = parsed("Alt+K");
    // The third argument names the owner, and letting go has to give the same one.
    ASSERT_TRUE(h.shortcuts->register_shortcut(k, [](ShortcutState) { }, "global shortcut"));
    ASSERT_FALSE(h.shortcuts->register_shortcut(k, [](ShortcutState) { }, "prompt p"));
    // To a caller that is not the owner the combination looks unregistered: the text does not say
    // that someone else holds it. An empty owner gets no further than a wrong name.
    for (auto const* other : { "prompt p", "", "global clipboard shortcut" }) {
        auto refused = h.shortcuts->unregister_shortcut(k, other);
        ASSERT_FALSE(refused.has_value()) << other;
        EXPECT_EQ(refused.error(), "Alt+K is not registered") << other;
        EXPECT_TRUE(h.shortcuts->is_registered(k)) << other;
    }
    // simulate gives an error for an unknown combination and false when no handler was told;
    // value_or(false) treats both as a failure here.
    ASSERT_TRUE(h.shortcuts->simulate(k, ShortcutState::Pressed).value_or(false)) << "the holder's handler is still told";
    EXPECT_TRUE(h.shortcuts->unregister_shortcut(k, "global shortcut").has_value());
    EXPECT_FALSE(h.shortcuts->is_registered(k));
}

// While a shortcut is recorded no handler runs; registrations stay and are
// told again once the suspension ends.
TEST(GlobalShortcuts, ASuspensionTellsNoHandlerAndKeepsTheRegistrations)
{
    ShortcutHarness h;
    auto k = parsed("Alt+K");
    auto j = parsed("Alt+J");
    int told = 0;
    // Adds 1 for a press and 0 for a release, so told counts presses.
    ASSERT_TRUE(h.shortcuts->register_shortcut(k, [&](ShortcutState state) { told += state == ShortcutState::Pressed; }));
    ASSERT_TRUE(h.shortcuts->set_suspended(true));
    EXPECT_TRUE(h.shortcuts->suspended());
    // False rather than an error: k is still registered, but its handler is not told.
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), false);
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Released), false);
    // Registering meanwhile still refuses what is taken and keeps what is new.
    EXPECT_FALSE(h.shortcuts->register_shortcut(k, [](ShortcutState) { }));
    ASSERT_TRUE(h.shortcuts->register_shortcut(j, [&](ShortcutState state) { told += state == ShortcutState::Pressed; }));
    EXPECT_EQ(h.shortcuts->simulate(j, ShortcutState::Pressed), false);
    EXPECT_EQ(told, 0);

    ASSERT_TRUE(h.shortcuts->set_suspended(false));
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), true);
    // j was pressed during the suspension and never released, yet this press is told. A press
    // nobody heard must not leave the combination marked as held, or this one would pass for key
    // repeat.
    EXPECT_EQ(h.shortcuts->simulate(j, ShortcutState::Pressed), true);
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(h.shortcuts->is_registered(k) && h.shortcuts->is_registered(j));
}

TEST(GlobalShortcuts, CallsFromAWorkerAreCarriedOutOnTheMainThread)
{
    ShortcutHarness h;
    auto k = parsed("Alt+K");
    // std::launch::async forces a second thread; a deferred task would not start by itself and
    // would never report ready to the loop below.
    auto done = std::async(std::launch::async, [&] {
        auto registered = h.shortcuts->register_shortcut(k, [](ShortcutState) { });
        auto refused = h.shortcuts->register_shortcut(k, [](ShortcutState) { });
        bool held = h.shortcuts->is_registered(k);
        auto unregistered = h.shortcuts->unregister_shortcut(k);
        return registered.has_value() && !refused.has_value() && held && unregistered.has_value();
    });
    // The worker waits for the main thread, which is this one.
    h.harness.backend().pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The future is ready by now, so get does not block. Calling it before pumping would stop the
    // very thread that has to carry out the worker's calls, and neither side could go on.
    EXPECT_TRUE(done.get());
    EXPECT_FALSE(h.shortcuts->is_registered(k));
}

TEST(GlobalShortcuts, APressIsToldOnTheMainThreadAndTheReleaseFromAnotherOnceAHold)
{
    ShortcutHarness h;
    auto k = parsed("CommandOrControl+Shift+K");
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(h.shortcuts->register_shortcut(k, seen->handler()).has_value());
    auto released = seen->released.get_future();

    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), true);
    // Key repeat while held reports nothing more.
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), false);
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), false);
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Released), true);
    // The release is told on another thread, so simulate may return before the handler has run;
    // without waiting, calls could still hold one entry.
    released.wait();
    // The hold ended with the first release, so a second one has nothing to report and gives
    // false, not an error.
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Released), false);

    std::lock_guard lock(seen->mutex);
    // Five events were simulated, three presses and two releases, but only the first of each kind
    // was told.
    ASSERT_EQ(seen->calls.size(), 2u);
    EXPECT_EQ(seen->calls[0].first, ShortcutState::Pressed);
    EXPECT_EQ(seen->calls[0].second, std::this_thread::get_id());
    EXPECT_EQ(seen->calls[1].first, ShortcutState::Released);
    EXPECT_NE(seen->calls[1].second, std::this_thread::get_id());
}

TEST(GlobalShortcuts, APressOfAnUnregisteredCombinationFails)
{
    ShortcutHarness h;
    auto k = parsed("Alt+K");
    // An unknown combination is an error, unlike the false given for a repeated press.
    auto none = h.shortcuts->simulate(k, ShortcutState::Pressed);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Alt+K is not registered");

    int presses = 0;
    ASSERT_TRUE(h.shortcuts->register_shortcut(k, [&](ShortcutState state) { presses += state == ShortcutState::Pressed; }));
    ASSERT_TRUE(h.shortcuts->simulate(k, ShortcutState::Pressed).has_value());
    ASSERT_TRUE(h.shortcuts->unregister_shortcut(k).has_value());
    // Released after the unregistration: the handler is gone with it.
    EXPECT_FALSE(h.shortcuts->simulate(k, ShortcutState::Released).has_value());
    EXPECT_EQ(presses, 1);
}

TEST(GlobalShortcuts, AHandlerMayChangeTheRegistrationsWhileItIsTold)
{
    ShortcutHarness h;
    auto k = parsed("Alt+K");
    auto j = parsed("Alt+J");
    // The handler registers j while simulate is still telling k. That works only if the service
    // can be changed from inside the call; a plain mutex held while handlers are told would
    // deadlock here.
    ASSERT_TRUE(h.shortcuts->register_shortcut(k, [&](ShortcutState state) {
        if (state == ShortcutState::Pressed) {
            EXPECT_TRUE(h.shortcuts->register_shortcut(j, [](ShortcutState) { }).has_value());
        }
    }));
    EXPECT_EQ(h.shortcuts->simulate(k, ShortcutState::Pressed), true);
    EXPECT_TRUE(h.shortcuts->is_registered(j));
}

TEST(GlobalShortcuts, TheHostHookPressesTheProgramsShortcuts)
{
    ShortcutHarness h;
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(h.shortcuts->register_shortcut(parsed("CommandOrControl+Alt+P"), seen->handler()).has_value());
    auto released = seen->released.get_future();

    auto& host = h.harness.app().host();
    // The hook takes text and parses it itself: Alt+Ctrl+P reaches the shortcut registered as
    // CommandOrControl+Alt+P.
    EXPECT_EQ(shell::simulate_global_shortcut(host, "Alt+Ctrl+P", ShortcutState::Pressed), true);
    EXPECT_EQ(shell::simulate_global_shortcut(host, "Alt+Ctrl+P", ShortcutState::Released), true);
    released.wait();
    auto bad = shell::simulate_global_shortcut(host, "Alt+Nope", ShortcutState::Pressed);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), R"(Invalid accelerator "Alt+Nope": unknown key "Nope")");

    // A second program without the service, while h still runs with one: the hook has to look in
    // the host it is given, not in anything global.
    test_support::Harness without;
    auto none = shell::simulate_global_shortcut(without.app().host(), "Alt+K", ShortcutState::Pressed);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no global-shortcut service runs in this program");
}

TEST(GlobalShortcuts, TheUnavailableFormRefusesEveryRegistration)
{
    GlobalShortcuts unavailable({}, GlobalShortcuts::Form::Unavailable);
    auto k = parsed("Alt+K");
    auto registered = unavailable.register_shortcut(k, [](ShortcutState) { });
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), "global shortcuts are not available on this desktop");
    // The same text as for registering, not "Alt+K is not registered": that the form is
    // unavailable counts before what is or is not held.
    EXPECT_EQ(unavailable.unregister_shortcut(k).error(), "global shortcuts are not available on this desktop");
    EXPECT_FALSE(unavailable.is_registered(k));
    EXPECT_FALSE(unavailable.simulate(k, ShortcutState::Pressed).has_value());
}

// Channel messages pushed to a page, in the order sent.
std::vector<Json> channel_messages(test_support::FakeBackend& backend, std::uint64_t channel)
{
    std::vector<Json> out;
    for (auto const& [label, text] : backend.pushes) {
        auto message = Json::parse(text);
        // A push without a channel yields a null default, which equals no number, and so is
        // skipped. The window label is not looked at.
        if (message.value("channel", Json()) == channel)
            out.push_back(message["message"]);
    }
    return out;
}

TEST(GlobalShortcutCommands, RegisterSendsPressesAndReleasesOnTheChannel)
{
    ShortcutHarness h;
    h.harness.create_window("main");
    // One channel, number 7, serves both shortcuts, so the messages have to say which one was
    // pressed.
    auto registered = h.harness.call("main", "plugin:global-shortcut|register",
        { { "shortcuts", { "CommandOrControl+Shift+K", "alt+j" } }, { "handler", { { "__channel__", 7 } } } });
    ASSERT_TRUE(registered.ok) << registered.value;
    EXPECT_EQ(registered.value, nullptr);

    // Alt+J finds the entry registered as alt+j; Alt+K was not in the list and is the one expected
    // to be false.
    for (auto text : { "CommandOrControl+Shift+K", "Alt+J", "Alt+K" }) {
        auto held = h.harness.call("main", "plugin:global-shortcut|is_registered", { { "shortcut", text } });
        ASSERT_TRUE(held.ok) << held.value;
        EXPECT_EQ(held.value, std::string(text) != "Alt+K") << text;
    }

    ASSERT_TRUE(h.shortcuts->simulate(parsed("Alt+J"), ShortcutState::Pressed));
    ASSERT_TRUE(h.shortcuts->simulate(parsed("Alt+J"), ShortcutState::Released));
    auto& backend = h.harness.backend();
    // The release is told from another thread, so its message may come after simulate has
    // returned; pumping goes on until both are there.
    backend.pump_until([&] { return channel_messages(backend, 7).size() == 2; });
    auto messages = channel_messages(backend, 7);
    ASSERT_EQ(messages.size(), 2u);
    // The page gets back its own spelling, alt+j, and not the canonical Alt+J, so it can compare
    // the text with what it registered.
    EXPECT_EQ(messages[0], (Json { { "shortcut", "alt+j" }, { "state", "Pressed" } }));
    EXPECT_EQ(messages[1], (Json { { "shortcut", "alt+j" }, { "state", "Released" } }));

    auto unregistered = h.harness.call("main", "plugin:global-shortcut|unregister", { { "shortcuts", { "Alt+J" } } });
    ASSERT_TRUE(unregistered.ok) << unregistered.value;
    EXPECT_EQ(unregistered.value, nullptr);
    // Registering a list does not tie its entries together: Alt+J goes and the other shortcut of
    // the same call stays.
    EXPECT_FALSE(h.shortcuts->is_registered(parsed("Alt+J")));
    EXPECT_TRUE(h.shortcuts->is_registered(parsed("CommandOrControl+Shift+K")));
    auto again = h.harness.call("main", "plugin:global-shortcut|unregister", { { "shortcuts", { "Alt+J" } } });
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Alt+J is not registered");

    // A page lets go only of what it registered itself.
    ASSERT_TRUE(h.shortcuts->register_shortcut(parsed("Alt+Q"), [](ShortcutState) { }, "global shortcut"));
    h.harness.create_window("prompt");
    for (auto const* label : { "main", "prompt" }) {
        auto theirs = h.harness.call(label, "plugin:global-shortcut|unregister", { { "shortcuts", { "Alt+Q" } } });
        EXPECT_FALSE(theirs.ok) << label;
        EXPECT_TRUE(h.shortcuts->is_registered(parsed("Alt+Q"))) << label;
    }
    // Ownership goes by window: main registered this one, so prompt cannot let go of it although
    // both are pages.
    EXPECT_FALSE(h.harness.call("prompt", "plugin:global-shortcut|unregister", { { "shortcuts", { "CommandOrControl+Shift+K" } } }).ok);
    EXPECT_TRUE(h.shortcuts->is_registered(parsed("CommandOrControl+Shift+K")));
}

TEST(GlobalShortcutCommands, ARefusedRegistrationTakesNoneOfTheList)
{
    ShortcutHarness h;
    h.harness.create_window("prompt");
    ASSERT_TRUE(h.shortcuts->register_shortcut(parsed("Alt+K"), [](ShortcutState) { }));

    struct Case {
        char const* name;
        Json args;
        char const* error;
    };
    // Alt+J is free in each row and the refusal comes from something else, so registering entry by
    // entry without undoing it would leave Alt+J behind in the first rows. In the second row the
    // list collides with itself. The argument errors name the command register, without the plugin
    // part before the bar.
    Case const cases[] = {
        { "taken", { { "shortcuts", { "Alt+J", "Alt+K" } }, { "handler", { { "__channel__", 1 } } } },
            "Alt+K is already registered" },
        { "twice in one list", { { "shortcuts", { "Alt+J", "alt+j" } }, { "handler", { { "__channel__", 1 } } } },
            "Alt+J is already registered" },
        { "bad text", { { "shortcuts", { "Alt+J", "Alt+" } }, { "handler", { { "__channel__", 1 } } } },
            R"(Invalid accelerator "Alt+": empty part between "+" signs)" },
        { "not a list", { { "shortcuts", "Alt+J" }, { "handler", { { "__channel__", 1 } } } },
            "invalid args `shortcuts` for command `register`: invalid type, expected a sequence of strings" },
        { "no handler", { { "shortcuts", { "Alt+J" } } },
            "invalid args `handler` for command `register`: command register missing required key handler" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = h.harness.call("prompt", "plugin:global-shortcut|register", c.args);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, c.error);
        // Checked after each row, so a leftover is caught where it arises; the earlier holder of
        // Alt+K must not lose it either.
        EXPECT_FALSE(h.shortcuts->is_registered(parsed("Alt+J")));
        EXPECT_TRUE(h.shortcuts->is_registered(parsed("Alt+K")));
    }

    auto bad = h.harness.call("prompt", "plugin:global-shortcut|is_registered", { { "shortcut", "Hyper+K" } });
    EXPECT_FALSE(bad.ok);
    // Hyper is no known modifier and is therefore taken for a key, and the error comes before K
    // counts as a second one.
    EXPECT_EQ(bad.value, R"(Invalid accelerator "Hyper+K": unknown key "Hyper")");
    // The page does not own Alt+K, yet the error is about the empty text: the whole list is parsed
    // before the first entry is let go.
    auto bad_unregister = h.harness.call("prompt", "plugin:global-shortcut|unregister", { { "shortcuts", { "Alt+K", "" } } });
    EXPECT_FALSE(bad_unregister.ok);
    EXPECT_EQ(bad_unregister.value, R"(Invalid accelerator "": no key given)");
    EXPECT_TRUE(h.shortcuts->is_registered(parsed("Alt+K")));
}

} // namespace
