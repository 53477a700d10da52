// Calls as pages make them, through the shell's routing and the command
// authority, with the program's real configuration.
#include "support/harness.hpp"

#include <gtest/gtest.h>

namespace {

// The window label decides what a call may do, so the three labels stand for three sets of rights:
// plugin:window|hide succeeds from prompt below but is refused from minimal-indicator. Every test
// gets a new harness, so listeners and recorded pushes do not carry over.
struct Routing : ::testing::Test {
    test_support::Harness harness;

    void SetUp() override
    {
        for (auto label : { "main", "prompt", "minimal-indicator" })
            harness.create_window(label);
    }
};

TEST_F(Routing, RefusalsAndUnknownNames)
{
    // One call and the exact text it must be refused with; the text tells which step refused it.
    struct Case {
        char const* label;
        char const* command;
        shell::OriginKind origin;
        char const* error;
    };
    // The texts show the order of the checks. For a plugin command the permission comes before the
    // lookup, so plugin:nothing|here is "not allowed" and not "not found", while plugin:store|get
    // passes the permission and then finds no server. A Remote origin is refused even for commands
    // main may call locally. Labels compare by case: "Main" has none of main's rights.
    Case const cases[] {
        { "main", "no_such_command", shell::OriginKind::Local, "Command no_such_command not found" },
        { "minimal-indicator", "no_such_command", shell::OriginKind::Local, "Command no_such_command not found" },
        { "main", "show_main_window", shell::OriginKind::Remote, "Command show_main_window not allowed by ACL" },
        { "main", "plugin:app|version", shell::OriginKind::Remote, "Command plugin:app|version not allowed by ACL" },
        { "minimal-indicator", "plugin:window|hide", shell::OriginKind::Local, "Command plugin:window|hide not allowed by ACL" },
        { "minimal-indicator", "plugin:window|start_dragging", shell::OriginKind::Local, "Command plugin:window|start_dragging not allowed by ACL" },
        { "main", "plugin:window|show", shell::OriginKind::Local, "Command plugin:window|show not allowed by ACL" },
        { "prompt", "plugin:autostart|enable", shell::OriginKind::Local, "Command plugin:autostart|enable not allowed by ACL" },
        { "Main", "plugin:app|version", shell::OriginKind::Local, "Command plugin:app|version not allowed by ACL" },
        { "main", "plugin:nothing|here", shell::OriginKind::Local, "Command plugin:nothing|here not allowed by ACL" },
        // Granted but served by nothing (yet): an honest answer, never a fake success.
        { "main", "plugin:store|get", shell::OriginKind::Local, "Command plugin:store|get not found" },
        { "main", "plugin:menu|new", shell::OriginKind::Local, "Command plugin:menu|new is not supported" },
        { "main", "plugin:window|close", shell::OriginKind::Local, "Command plugin:window|close is not supported" },
    };
    for (auto const& c : cases) {
        auto result = harness.call(c.label, c.command, shell::Json::object(), c.origin);
        EXPECT_FALSE(result.ok) << c.command;
        EXPECT_EQ(result.value, c.error) << c.label << " " << c.command;
    }
}

TEST_F(Routing, ShellCommandsThePagesCall)
{
    auto version = harness.call("minimal-indicator", "plugin:app|version");
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.value, "2.0.0");

    // Shown first, so that the visibility check after the call proves that hide changed something.
    harness.backend().show("prompt");
    EXPECT_TRUE(harness.call("prompt", "plugin:window|hide").ok);
    EXPECT_FALSE(*harness.backend().is_visible("prompt"));

    // An integer and a fraction both pass as numbers, and the height is kept at 120.5 without
    // rounding.
    EXPECT_TRUE(harness.call("prompt", "plugin:window|set_size", { { "width", 640 }, { "height", 120.5 } }).ok);
    EXPECT_EQ(harness.backend().windows().at("prompt").definition.height, 120.5);
    // The error names the argument at fault, width, and quotes the value it got; the height in the
    // same call is valid.
    auto bad = harness.call("prompt", "plugin:window|set_size", { { "width", "wide" }, { "height", 1 } });
    EXPECT_EQ(bad.value, "invalid args `width` for command `set_size`: invalid type: string \"wide\", expected a number");

    EXPECT_TRUE(harness.call("main", "plugin:window|start_dragging").ok);
    EXPECT_TRUE(harness.call("minimal-indicator", "plugin:window|internal_toggle_maximize").ok);
    // The recorded operation carries the caller's label: the call names no window, so it acts on
    // the one it came from.
    EXPECT_EQ(harness.backend().ops.back(), "toggle_maximize minimal-indicator");
}

TEST_F(Routing, EventsReachTheirListenersOnly)
{
    // Pairs of window label and message text. The reference stays valid through the clear() calls
    // below, which empty the same container.
    auto& pushes = harness.backend().pushes;
    auto main_id = harness.call("main", "plugin:event|listen", { { "event", "theme-changed" } });
    auto prompt_id = harness.call("prompt", "plugin:event|listen", { { "event", "theme-changed" } });
    ASSERT_TRUE(main_id.ok && prompt_id.ok);
    // Listener ids must differ between windows too, since the id in a message is what ties it to
    // its listener.
    EXPECT_NE(main_id.value, prompt_id.value);

    ASSERT_TRUE(harness.call("main", "plugin:event|emit", { { "event", "theme-changed" }, { "payload", { { "theme", "dark" } } } }).ok);
    harness.backend().pump();
    ASSERT_EQ(pushes.size(), 2u);
    // Pushes are matched by label and not by position, so the test does not depend on which window
    // is served first.
    for (auto const& [label, text] : pushes) {
        auto message = shell::Json::parse(text);
        EXPECT_EQ(message["event"], "theme-changed");
        EXPECT_EQ(message["payload"]["theme"], "dark");
        EXPECT_EQ(message["listener"], label == "main" ? main_id.value : prompt_id.value);
    }

    pushes.clear();
    // Main sends and also listens, yet it gets nothing: the target alone decides who receives. The
    // payload is left out, which is allowed.
    ASSERT_TRUE(harness.call("main", "plugin:event|emit_to", { { "target", "prompt" }, { "event", "theme-changed" } }).ok);
    harness.backend().pump();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].first, "prompt");

    pushes.clear();
    ASSERT_TRUE(harness.call("prompt", "plugin:event|unlisten", { { "event", "theme-changed" }, { "eventId", prompt_id.value } }).ok);
    // Sent by the program itself this time, not by a page. One push is left, main's, because
    // prompt's listener was removed by its id.
    harness.app().emit("theme-changed", "light");
    harness.backend().pump();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].first, "main");

    auto invalid = harness.call("main", "plugin:event|listen", { { "event", "bad name!" } });
    EXPECT_FALSE(invalid.ok);
    EXPECT_EQ(invalid.value, "invalid event name: bad name!");
}

TEST_F(Routing, WindowEventsGoToTheHandlerAndTheWindowsOwnPage)
{
    // The fixture's harness has no window handler, and a handler is set on the builder, so this
    // test builds a program of its own.
    test_support::Harness hiding([](shell::Builder& builder) {
        builder.on_window_event([](shell::App&, shell::Window const& window, shell::WindowEvent& event) {
            // The handler is called for every window, so it must look at the label itself; without
            // that check closing prompt would be prevented as well.
            if (event.kind() == shell::WindowEventKind::CloseRequested && window.label() == "main") {
                (void)window.hide();
                event.prevent_close();
            }
        });
    });
    hiding.create_window("main");
    hiding.create_window("prompt");
    hiding.backend().show("main");
    auto main_listener = hiding.call("main", "plugin:event|listen", { { "event", "shell://close-requested" } });
    // Prompt listens to the same event so that a message sent to the wrong page would be counted;
    // a single push then proves the routing.
    hiding.call("prompt", "plugin:event|listen", { { "event", "shell://close-requested" } });

    // The event object carries the answer back: the handler marks it, and the caller reads the
    // mark with close_prevented().
    shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
    hiding.app().host().handle_window_event("main", close);
    hiding.backend().pump();
    EXPECT_TRUE(close.close_prevented());
    EXPECT_FALSE(*hiding.backend().is_visible("main"));
    ASSERT_EQ(hiding.backend().pushes.size(), 1u);
    EXPECT_EQ(hiding.backend().pushes[0].first, "main");
    EXPECT_EQ(shell::Json::parse(hiding.backend().pushes[0].second)["listener"], main_listener.value);

    // A new event is needed, as the first one is already marked as prevented.
    shell::WindowEvent other(shell::WindowEventKind::CloseRequested);
    hiding.app().host().handle_window_event("prompt", other);
    EXPECT_FALSE(other.close_prevented());
}

TEST_F(Routing, PagesCannotSendTheWindowsOwnEvents)
{
    // Both pages listen to all three names, so a forged event that got through would have a
    // receiver and show up in pushes.
    for (auto name : { "shell://close-requested", "shell://focus", "shell://blur" }) {
        harness.call("main", "plugin:event|listen", { { "event", name } });
        harness.call("prompt", "plugin:event|listen", { { "event", name } });
    }
    harness.backend().pushes.clear();
    struct Case {
        char const* command;
        shell::Json args;
    };
    // Covers both commands, and with emit_to both another window and the sender itself as the
    // target: prompt may not send these names even to its own page.
    Case const cases[] {
        { "plugin:event|emit", { { "event", "shell://close-requested" } } },
        { "plugin:event|emit", { { "event", "shell://focus" }, { "payload", true } } },
        { "plugin:event|emit_to", { { "target", "main" }, { "event", "shell://blur" } } },
        { "plugin:event|emit_to", { { "target", "prompt" }, { "event", "shell://close-requested" } } },
    };
    for (auto const& c : cases) {
        auto result = harness.call("prompt", c.command, c.args);
        EXPECT_FALSE(result.ok) << c.args;
        EXPECT_EQ(result.value, "event name reserved for the windows: " + c.args["event"].get<std::string>());
    }
    // Pumped before the check, so that a push still waiting in the loop would be seen; without it
    // an empty list would prove little.
    harness.backend().pump();
    EXPECT_TRUE(harness.backend().pushes.empty());
    // Listening to them stays every page's right.
    EXPECT_TRUE(harness.call("main", "plugin:event|listen", { { "event", "shell://focus" } }).ok);
}

TEST_F(Routing, PageResetDropsItsListeners)
{
    harness.call("main", "plugin:event|listen", { { "event", "language-changed" } });
    // The window itself stays; just its page is reset. The emit that follows would reach the
    // listener made above if the reset had left it in place.
    harness.app().host().handle_page_reset("main");
    harness.app().emit("language-changed", "de");
    harness.backend().pump();
    EXPECT_TRUE(harness.backend().pushes.empty());
}

} // namespace
