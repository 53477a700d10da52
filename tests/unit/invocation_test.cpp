// The records of one invocation, the gate that runs one invocation at a time, the
// placement arithmetic of the prompt window and the argument texts of the
// invocation and shortcut commands.
#include "support/harness.hpp"

#include <app/dispatcher.hpp>
#include <copy_paste/chords.hpp>
#include <minimal_indicator/minimal_indicator.hpp>
#include <prompt_window/invocation.hpp>
#include <prompt_window/invocation_state.hpp>
#include <prompt_window/prompt_window.hpp>
#include <prompt_window/invocation_gate.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using morvantix::PromptContext;
using shell::Json;

// A row with a context must be read to exactly that value; a row without one must be refused with
// exactly the given text. The object and the positional array are two spellings of the same four
// fields, with true, false, false standing in for flags left out.
TEST(PromptContextReading, ShapesAndRefusals)
{
    struct Case {
        char const* name;
        char const* json;
        std::optional<PromptContext> context; // none: refused with `error`
        char const* error;
    };
    // Objects are checked in the order of their own keys, not of the struct's fields: with
    // minimal_mode 1 before prompt_id 2, the error speaks of integer 1. Arrays are read by
    // position and may stop early, so one to four elements pass, while none or five are refused by
    // length. An empty id is accepted; only a missing or non-string one is not.
    Case const cases[] {
        { "object with only the id takes the defaults", R"({"prompt_id": "p1"})", PromptContext { "p1", true, false, false }, "" },
        { "object with every flag", R"({"prompt_id": "p1", "use_selected_text": false, "minimal_mode": true, "include_clipboard_fallback": true})",
            PromptContext { "p1", false, true, true }, "" },
        { "unknown keys are ignored, whatever they hold", R"({"extra": null, "prompt_id": "", "nested": {"prompt_id": 5}})",
            PromptContext { "", true, false, false }, "" },
        { "array of one", R"(["p1"])", PromptContext { "p1", true, false, false }, "" },
        { "array of four", R"(["p1", false, true, true])", PromptContext { "p1", false, true, true }, "" },
        { "array of two keeps the trailing defaults", R"(["p1", false])", PromptContext { "p1", false, false, false }, "" },
        { "missing id", R"({"use_selected_text": true})", std::nullopt, "missing field `prompt_id`" },
        { "null id", R"({"prompt_id": null})", std::nullopt, "invalid type: null, expected a string" },
        { "numeric id", R"({"prompt_id": 7})", std::nullopt, "invalid type: integer `7`, expected a string" },
        { "flag as text", R"({"prompt_id": "p", "minimal_mode": "yes"})", std::nullopt,
            "invalid type: string \"yes\", expected a boolean" },
        { "null flag", R"({"prompt_id": "p", "use_selected_text": null})", std::nullopt, "invalid type: null, expected a boolean" },
        { "the first bad key in the object's order", R"({"minimal_mode": 1, "prompt_id": 2})", std::nullopt,
            "invalid type: integer `1`, expected a boolean" },
        { "empty array", "[]", std::nullopt, "invalid length 0, expected struct PromptContext with 4 elements" },
        { "five elements", R"(["p", true, false, false, true])", std::nullopt, "invalid length 5, expected fewer elements in array" },
        { "array with a bad flag", R"(["p", 1])", std::nullopt, "invalid type: integer `1`, expected a boolean" },
        { "array with a null id", "[null]", std::nullopt, "invalid type: null, expected a string" },
        { "string", R"("p1")", std::nullopt, "invalid type: string \"p1\", expected struct PromptContext" },
        { "number", "3", std::nullopt, "invalid type: integer `3`, expected struct PromptContext" },
        { "boolean", "true", std::nullopt, "invalid type: boolean `true`, expected struct PromptContext" },
    };
    for (auto const& c : cases) {
        auto read = morvantix::prompt_context_from_json(Json::parse(c.json));
        if (c.context) {
            // An ASSERT, because the next line dereferences the result, which is only allowed when
            // it holds a value. The same goes the other way round for error() in the branch below.
            ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
            EXPECT_EQ(*read, *c.context) << c.name;
        } else {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name;
        }
    }
}

TEST(PromptContextReading, DiagnosticText)
{
    EXPECT_EQ(morvantix::describe(std::optional<PromptContext> {}), "None");
    EXPECT_EQ(morvantix::describe(PromptContext { "fix", true, false, true }),
        R"(Some(PromptContext { prompt_id: "fix", use_selected_text: true, minimal_mode: false, include_clipboard_fallback: true }))");
    EXPECT_EQ(morvantix::describe(PromptContext { "a\"b\\c\td\r\ne\x01", false, true, false }),
        R"(Some(PromptContext { prompt_id: "a\"b\\c\td\r\ne\u{1}", use_selected_text: false, minimal_mode: true, include_clipboard_fallback: false }))");
}

TEST(PromptPayloadRecord, KeysInOrder)
{
    // Empty strings and a false flag are still written out, so a reader can count on all five
    // keys. Comparing the dumped text instead of the Json value makes the key order part of the
    // check.
    morvantix::PromptPayload payload { "", "manual", "", "", false };
    EXPECT_EQ(morvantix::to_json(payload).dump(),
        R"({"prompt_id":"","source":"manual","content":"","content_source":"","minimal_mode":false})");
}

// GoogleTest builds a new fixture for each TEST_F, so a state managed in one test is not there in
// the next. ShortcutCommandsBeforeStartUpRegistration depends on that.
struct Commands : ::testing::Test {
    test_support::Harness harness { [](shell::Builder& builder) { builder.invoke_handler(morvantix::invoke_handler); } };
};

TEST_F(Commands, PendingPromptIsTakenOnce)
{
    auto state = std::make_shared<morvantix::AppState>();
    // The command looks for its slot in the managed state, so this has to come before the first
    // call. The test keeps its own shared pointer, which also keeps the reference to the slot
    // valid.
    harness.app().manage(state);
    auto& slot = state->pending_prompt();
    EXPECT_EQ(harness.call("prompt", "take_pending_prompt").value, nullptr);
    // Two stores without a take between them: the slot holds one prompt and the later one replaces
    // the earlier. The take below therefore returns "second", and the one after it finds null
    // again, as before the first store.
    slot.store({ "first", "clipboard", "one", "selection", false });
    slot.store({ "second", "clipboard", "two", "clipboard", true });
    auto taken = harness.call("prompt", "take_pending_prompt");
    EXPECT_TRUE(taken.ok);
    EXPECT_EQ(taken.value.dump(),
        R"({"prompt_id":"second","source":"clipboard","content":"two","content_source":"clipboard","minimal_mode":true})");
    EXPECT_EQ(harness.call("prompt", "take_pending_prompt").value, nullptr);
}

TEST_F(Commands, ArgumentTexts)
{
    // Builds the text for an absent key, in which the command and the key each appear twice. For
    // `shortcut` it ends in "command register_global_shortcut_command missing required key
    // shortcut".
    auto const missing = [](char const* command, char const* key) {
        return std::string("invalid args `") + key + "` for command `" + command + "`: command " + command
            + " missing required key " + key;
    };
    struct Case {
        char const* command;
        Json args;
        std::string error;
    };
    // Each row has a single fault and leaves its other arguments valid, so the expected text does
    // not depend on the order in which a command reads its arguments. Keys are camel case for the
    // command's own arguments, but snake case inside `context`, which goes through the same
    // reading as PromptContextReading.
    Case const cases[] {
        { "open_prompt_window", { { "context", Json::array() } },
            "invalid args `context` for command `open_prompt_window`: invalid length 0, expected struct PromptContext with 4 elements" },
        { "open_prompt_window", { { "context", { { "use_selected_text", true } } } },
            "invalid args `context` for command `open_prompt_window`: missing field `prompt_id`" },
        { "open_prompt_window", { { "context", "p" } },
            "invalid args `context` for command `open_prompt_window`: invalid type: string \"p\", expected struct PromptContext" },
        { "register_global_shortcut_command", Json::object(), missing("register_global_shortcut_command", "shortcut") },
        { "register_global_shortcut_command", { { "shortcut", 5 } },
            "invalid args `shortcut` for command `register_global_shortcut_command`: invalid type: integer `5`, expected a string" },
        { "register_global_clipboard_shortcut_command", { { "shortcut", nullptr } },
            "invalid args `shortcut` for command `register_global_clipboard_shortcut_command`: invalid type: null, expected a string" },
        { "register_prompt_shortcut_command", { { "shortcut", "Alt+K" }, { "useSelectedText", true }, { "minimalMode", false } },
            missing("register_prompt_shortcut_command", "promptId") },
        { "register_prompt_shortcut_command",
            { { "promptId", "p" }, { "shortcut", "Alt+K" }, { "useSelectedText", "true" }, { "minimalMode", false } },
            "invalid args `useSelectedText` for command `register_prompt_shortcut_command`: invalid type: string \"true\", expected a boolean" },
        { "register_prompt_shortcut_command", { { "promptId", "p" }, { "shortcut", "Alt+K" }, { "useSelectedText", true } },
            missing("register_prompt_shortcut_command", "minimalMode") },
        { "unregister_prompt_shortcut_command", { { "promptId", 1 } },
            "invalid args `promptId` for command `unregister_prompt_shortcut_command`: invalid type: integer `1`, expected a string" },
    };
    for (auto const& c : cases) {
        auto result = harness.call("main", c.command, c.args);
        EXPECT_FALSE(result.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(result.value, c.error) << c.command << " " << c.args.dump();
    }
}

TEST_F(Commands, ShortcutCommandsBeforeStartUpRegistration)
{
    // The arguments are all valid here, so the calls get past argument reading and fail only
    // because this fixture registers no shortcut state.
    for (auto const& [command, args] : std::vector<std::pair<char const*, Json>> {
             { "refresh_all_shortcuts_command", Json::object() },
             { "register_global_shortcut_command", { { "shortcut", "Alt+K" } } },
             { "unregister_global_clipboard_shortcut_command", Json::object() },
             { "unregister_prompt_shortcut_command", { { "promptId", "p" } } },
         }) {
        EXPECT_EQ(harness.call("main", command, args).value, "Shortcut state not initialized") << command;
    }
    // A text that does not parse is refused before the state is looked at.
    auto unparsed = harness.call("main", "register_global_shortcut_command", { { "shortcut", "Alt+" } });
    EXPECT_FALSE(unparsed.ok);
    // Only the difference from the state error is checked, which leaves the wording of the parse
    // error free to change.
    EXPECT_NE(unparsed.value, "Shortcut state not initialized");
}

// Rectangles are left, top, right, bottom, and only the window's size counts, not where it stands
// now. On the first row x is (1920 - 700) / 2 = 610 and y is (1080 - 62) / 2 = 509.
TEST(PromptWindowPlacement, CentresInTheWorkArea)
{
    struct Case {
        char const* name;
        shell::ScreenRect work_area;
        shell::ScreenRect window;
        morvantix::WindowPosition expected;
    };
    // The halving comes before the area's origin is added, and it truncates. In the row with half
    // the excess outside, the height gives (300 - 403) / 2 = -51 and 100 - 51 = 49; halving the
    // sum of origin and excess would give 48. In the last row -3 / 2 is -1, where rounding down
    // would give -2.
    Case const cases[] {
        { "primary monitor", { 0, 0, 1920, 1080 }, { 0, 0, 700, 62 }, { 610, 509 } },
        { "a top panel moves the centre down", { 0, 32, 1920, 1080 }, { 610, 509, 1310, 571 }, { 610, 525 } },
        { "second monitor to the right", { 1920, 0, 3200, 1024 }, { 10, 10, 710, 72 }, { 2210, 481 } },
        { "monitor left of the primary", { -1280, 0, 0, 1024 }, { 0, 0, 700, 62 }, { -990, 481 } },
        { "an odd remainder rounds toward zero", { 0, 0, 101, 101 }, { 0, 0, 100, 100 }, { 0, 0 } },
        { "wider and taller than the area: half the excess outside", { 100, 100, 600, 400 }, { 0, 0, 700, 403 }, { 0, 49 } },
        { "a negative odd excess rounds toward zero", { 0, 0, 500, 500 }, { 0, 0, 503, 503 }, { -1, -1 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::centred_position(c.work_area, c.window), c.expected) << c.name;
}

// The keys of a window's program, by the names its window carries.
TEST(CopyPasteChords, TerminalsByTheirWindowClass)
{
    using morvantix::Selection;
    struct Case {
        std::vector<std::string> names;
        // An empty text stands for a program that is sent no copy keystroke, its text being taken
        // from the selection in copy_from instead.
        std::string_view copy; // "" for no keystroke
        Selection copy_from;
        std::string_view paste;
        Selection paste_from;
    };
    // Terminals take CTRL+C as an interrupt, so sending them the ordinary copy chord could stop
    // the running program. The xterm and urxvt rows use the primary selection on both sides:
    // SHIFT+INSERT pastes from there, so text to be pasted has to be placed there and not on the
    // clipboard.
    Case const cases[] {
        { {}, "CTRL+C", Selection::Clipboard, "CTRL+V", Selection::Clipboard },
        { { "mousepad", "Mousepad" }, "CTRL+C", Selection::Clipboard, "CTRL+V", Selection::Clipboard },
        { { "xterm", "XTerm" }, "", Selection::Primary, "SHIFT+INSERT", Selection::Primary },
        { { "xterm", "UXTerm" }, "", Selection::Primary, "SHIFT+INSERT", Selection::Primary },
        { { "urxvt", "URxvt" }, "", Selection::Primary, "SHIFT+INSERT", Selection::Primary },
        { { "gnome-terminal-server", "Gnome-terminal" }, "CTRL+SHIFT+C", Selection::Clipboard, "CTRL+SHIFT+V", Selection::Clipboard },
        { { "konsole", "konsole" }, "CTRL+SHIFT+C", Selection::Clipboard, "CTRL+SHIFT+V", Selection::Clipboard },
        { { "st-256color", "st-256color" }, "CTRL+SHIFT+C", Selection::Clipboard, "CTRL+SHIFT+V", Selection::Clipboard },
        { { "Alacritty", "Alacritty" }, "CTRL+SHIFT+C", Selection::Clipboard, "CTRL+SHIFT+V", Selection::Clipboard },
        { { "foot" }, "CTRL+SHIFT+C", Selection::Clipboard, "CTRL+SHIFT+V", Selection::Clipboard },
        // A name that only starts like a terminal's is not one.
        { { "xterminal-notes", "Stickies" }, "CTRL+C", Selection::Clipboard, "CTRL+V", Selection::Clipboard },
    };
    for (auto const& c : cases) {
        auto const chords = morvantix::chords_for(c.names);
        // front() on an empty vector is undefined, and the first row has no names, so it gets a
        // label of its own.
        std::string const label = c.names.empty() ? "(no names)" : c.names.front();
        EXPECT_EQ(chords.copy ? chords.copy->name : std::string_view(), c.copy) << label;
        EXPECT_EQ(chords.copy_from, c.copy_from) << label;
        EXPECT_EQ(chords.paste.name, c.paste) << label;
        EXPECT_EQ(chords.paste_from, c.paste_from) << label;
    }
}

// The pill is centred on the pointer, 24 below it. If it would pass the bottom edge it goes 24
// above the pointer instead, and last it is pushed back inside the work area.
TEST(MinimalIndicatorPlacement, BelowThePointerInsideTheWorkArea)
{
    struct Case {
        char const* name;
        shell::ScreenRect work_area;
        shell::ScreenPoint pointer;
        shell::ScreenPoint expected;
    };
    shell::ScreenRect const pill { 0, 0, 200, 72 };
    // In the second row 1050 + 24 + 72 = 1146 passes 1080, so y becomes 1050 - 24 - 72 = 954. On
    // the second monitor 3195 - 100 = 3095 would end at 3295, so x is held at 3200 - 200 = 3000.
    // In the last row the right edge would ask for 150 - 200 = -50 and the left edge for 0; the
    // left and top edges have to win.
    Case const cases[] {
        { "centred below the pointer", { 0, 0, 1920, 1080 }, { 800, 400 }, { 700, 424 } },
        { "near the bottom edge: above it", { 0, 0, 1920, 1080 }, { 800, 1050 }, { 700, 954 } },
        { "near the left edge: kept inside", { 0, 0, 1920, 1080 }, { 10, 400 }, { 0, 424 } },
        { "near the right edge of a second monitor", { 1920, 0, 3200, 1024 }, { 3195, 100 }, { 3000, 124 } },
        { "a top panel: never over it", { 0, 32, 1920, 1080 }, { 500, 40 }, { 400, 64 } },
        { "a monitor left of the primary", { -1280, 0, 0, 1024 }, { -5, 500 }, { -200, 524 } },
        { "an area smaller than the pill: at its top left", { 0, 0, 150, 60 }, { 75, 30 }, { 0, 0 } },
    };
    for (auto const& c : cases) {
        auto const got = morvantix::indicator_position(c.work_area, pill, c.pointer);
        EXPECT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_EQ(got.y, c.expected.y) << c.name;
    }
}

// Invocations that ask while one runs go on one at a time, in the order they asked.
TEST(InvocationGate, OneAtATimeInTheOrderAsked)
{
    morvantix::InvocationGate gate;
    // A plain vector without a lock: the threads push only while they hold their turn, and the
    // test reads it after joining them. The gate itself is what keeps the pushes apart.
    std::vector<int> order;
    std::atomic<int> inside { 0 };
    std::atomic<int> most { 0 };
    // Starts as the opposite of what is expected, so the check at the end also proves that enter()
    // wrote to it. The other two flags are set up the same way.
    bool first_waited = true;
    std::vector<std::thread> invocations;
    {
        // Holds the gate until the enclosing block ends, by which time all six threads have been
        // started and have had time to ask. The joins have to stay outside the block: inside it
        // they would wait for threads that are themselves waiting for this turn.
        auto first = gate.enter(&first_waited);
        for (int i = 0; i < 6; ++i) {
            // The index is captured by value because the loop goes on changing it; the rest is
            // captured by reference and outlives the threads, which are joined before the function
            // returns.
            invocations.emplace_back([&, i] {
                bool waited = false;
                auto turn = gate.enter(&waited);
                EXPECT_TRUE(waited) << i;
                int now = ++inside;
                most = std::max(most.load(), now);
                order.push_back(i);
                // Keeps the turn open for a moment, so that a second invocation let in too early
                // would find the first still counted and raise `now` to 2.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
            });
            // Each asks before the next one is started.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (auto& invocation : invocations)
        invocation.join();
    EXPECT_FALSE(first_waited);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    // The returned turn is dropped at the end of the statement. With all the threads joined the
    // gate must be free, so the flag has to change from true to false.
    bool waited = true;
    (void)gate.enter(&waited);
    EXPECT_FALSE(waited) << "nothing runs any more";
}

} // namespace
