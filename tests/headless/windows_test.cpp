// Windows as records: what each platform call leaves behind, and its log.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace headless_test {
namespace {

using shell::headless::HeadlessBackend;
using shell::headless::WindowRecord;

// Searches a fresh listing and returns a copy of the first match, so the result does not follow
// later calls; look the record up again after each change. A label with no record gives nullopt.
std::optional<WindowRecord> record_of(HeadlessBackend& backend, std::string const& label)
{
    for (auto const& record : backend.windows()) {
        if (record.label == label)
            return record;
    }
    return std::nullopt;
}

TEST(HeadlessWindows, StartFromTheirDefinitions)
{
    // Locals are destroyed in reverse order, so the host declared first outlives the Running built
    // from it.
    FakeHost host;
    Running running(host);
    auto windows = running.backend().windows();
    // Stops the test on a wrong count, since the lines below index up to windows[2].
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].label, "main");
    EXPECT_TRUE(windows[0].visible);
    EXPECT_TRUE(windows[0].focused);
    EXPECT_EQ(windows[0].url, "index.html");
    EXPECT_EQ(windows[0].title, "Main");
    EXPECT_EQ(windows[0].width, 800);
    // Index 1 is prompt and index 2 is keep. A hidden window starts without focus, and keep shows
    // that being visible is not enough to get it.
    EXPECT_FALSE(windows[1].visible);
    EXPECT_FALSE(windows[1].focused);
    EXPECT_TRUE(windows[2].visible);
    EXPECT_FALSE(windows[2].focused); // focus: false
    EXPECT_NE(windows[0].id, windows[1].id);
    EXPECT_NE(windows[1].id, windows[2].id);

    // A clash on the label alone is enough for a refusal, which comes back as an error value.
    auto duplicate = running.on_main([&] { return running.backend().create_window({ .label = "main" }); });
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "a window with the label `main` already exists");
}

// One row of the table below. op runs through on_main against a newly started backend, check then
// inspects the record found under label, and logged must equal the newest log entry as a whole, so
// an extra or missing member fails too.
struct OpCase {
    char const* name;
    std::function<std::expected<void, std::string>(HeadlessBackend&)> op;
    char const* label;
    std::function<void(WindowRecord const&)> check;
    Json logged;
};

TEST(HeadlessWindows, EachCallUpdatesItsRecordAndIsLogged)
{
    std::vector<OpCase> cases {
        { "show", [](auto& b) { return b.show("prompt"); }, "prompt",
            [](auto const& r) { EXPECT_TRUE(r.visible); }, { { "op", "show" }, { "label", "prompt" } } },
        { "hide", [](auto& b) { return b.hide("main"); }, "main",
            [](auto const& r) {
                // main starts focused, so this row shows that hiding takes the focus away as well.
                EXPECT_FALSE(r.visible);
                EXPECT_FALSE(r.focused);
            },
            { { "op", "hide" }, { "label", "main" } } },
        { "set_focus", [](auto& b) { return b.set_focus("keep"); }, "keep",
            [](auto const& r) { EXPECT_TRUE(r.focused); }, { { "op", "set_focus" }, { "label", "keep" } } },
        { "unminimize", [](auto& b) { return b.unminimize("main"); }, "main",
            [](auto const& r) { EXPECT_FALSE(r.minimized); }, { { "op", "unminimize" }, { "label", "main" } } },
        { "set_size", [](auto& b) { return b.set_size("main", 420, 96.5); }, "main",
            [](auto const& r) {
                // Plain equality works for these sizes because 420 and 96.5 both have exact binary
                // forms.
                EXPECT_EQ(r.width, 420);
                EXPECT_EQ(r.height, 96.5);
            },
            { { "op", "set_size" }, { "label", "main" }, { "width", 420.0 }, { "height", 96.5 } } },
        { "set_decorations", [](auto& b) { return b.set_decorations("main", false); }, "main",
            [](auto const& r) { EXPECT_FALSE(r.decorations); },
            { { "op", "set_decorations" }, { "label", "main" }, { "decorations", false } } },
        { "start_dragging", [](auto& b) { return b.start_dragging("main"); }, "main",
            [](auto const& r) { EXPECT_TRUE(r.visible); }, { { "op", "start_dragging" }, { "label", "main" } } },
        { "toggle_maximize", [](auto& b) { return b.toggle_maximize("main"); }, "main",
            [](auto const& r) { EXPECT_TRUE(r.maximized); }, { { "op", "toggle_maximize" }, { "label", "main" } } },
        { "toggle_maximize twice",
            [](auto& b) {
                (void)b.toggle_maximize("main");
                // The first result is dropped and only this one is checked. maximized goes from
                // false to true and back to false.
                return b.toggle_maximize("main");
            },
            "main", [](auto const& r) { EXPECT_FALSE(r.maximized); },
            { { "op", "toggle_maximize" }, { "label", "main" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and backend for each case keep the rows independent: the second toggle row,
        // for example, starts from a window that is not maximized.
        FakeHost host;
        Running running(host);
        auto& backend = running.backend();
        auto result = running.on_main([&] { return c.op(backend); });
        // A failed assertion leaves the whole test, not just this pass of the loop, so the later
        // rows then go unrun.
        ASSERT_TRUE(result) << result.error();
        auto record = record_of(backend, c.label);
        ASSERT_TRUE(record);
        c.check(*record);
        // Only the newest entry is compared, so entries from start-up or from a row's earlier call
        // do not matter.
        auto log = backend.call_log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.logged);
    }
}

TEST(HeadlessWindows, FocusMovesAwayFromTheOthers)
{
    FakeHost host;
    Running running(host);
    ASSERT_TRUE(running.on_main([&] { return running.backend().set_focus("prompt"); }));
    auto windows = running.backend().windows();
    // main held the focus at the start, so a count of one after focusing prompt means that main
    // lost it. count_if returns a signed number, hence 1 and not 1u.
    auto focused = std::count_if(windows.begin(), windows.end(), [](auto const& r) { return r.focused; });
    EXPECT_EQ(focused, 1);
    EXPECT_TRUE(record_of(running.backend(), "prompt")->focused);
}

TEST(HeadlessWindows, QueriesAnswerFromTheRecord)
{
    FakeHost host;
    Running running(host);
    auto& backend = running.backend();
    // An ASSERT inside this lambda returns from the lambda alone, which is why the lambda has no
    // return value.
    running.on_main([&] {
        // Compares the whole std::expected with a bool: an error counts as unequal, so success
        // needs no check of its own.
        EXPECT_EQ(backend.is_visible("main"), true);
        EXPECT_EQ(backend.is_visible("prompt"), false);
        auto handle = backend.native_handle("prompt");
        ASSERT_TRUE(handle);
        EXPECT_EQ(*handle, record_of(backend, "prompt")->id);
        (void)backend.show("prompt");
        // The handle was taken while the window was still hidden, so equality shows that showing
        // it keeps the same id.
        EXPECT_EQ(backend.native_handle("prompt"), handle); // stable
        EXPECT_TRUE(backend.has_window("keep"));
        EXPECT_EQ(backend.window_labels(), (std::vector<std::string> { "main", "prompt", "keep" }));
    });
}

TEST(HeadlessWindows, DestroyRemovesTheRecordAndReportsTheWindowGone)
{
    FakeHost host;
    Running running(host);
    auto& backend = running.backend();
    ASSERT_TRUE(running.on_main([&] { return backend.destroy("keep"); }));
    EXPECT_FALSE(record_of(backend, "keep"));
    EXPECT_EQ(backend.call_log().back(), (Json { { "op", "destroy" }, { "label", "keep" } }));
    // The record and the log are checked straight after the call, but the event may reach the host
    // later, so the test waits for it. Other events may arrive too; one with this label and kind
    // is enough.
    host.wait_until([&] {
        auto events = host.events();
        return std::any_of(events.begin(), events.end(), [](auto const& e) {
            return e.label == "keep" && e.kind == shell::WindowEventKind::Destroyed;
        });
    });
    auto again = running.on_main([&] { return backend.show("keep"); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "window not found: keep");
}

TEST(HeadlessWindows, EveryCallOnAMissingLabelFailsWithItsName)
{
    FakeHost host;
    Running running(host);
    auto& b = running.backend();
    // Taken after start-up, so the last comparison counts only what the failing calls add, which
    // must be nothing.
    auto size_before = b.call_log().size();
    std::vector<std::function<std::expected<void, std::string>()>> ops {
        [&] { return b.show("ghost"); },
        [&] { return b.hide("ghost"); },
        [&] { return b.set_focus("ghost"); },
        [&] { return b.unminimize("ghost"); },
        [&] { return b.destroy("ghost"); },
        [&] { return b.set_size("ghost", 1, 1); },
        [&] { return b.set_decorations("ghost", true); },
        [&] { return b.start_dragging("ghost"); },
        [&] { return b.toggle_maximize("ghost"); },
        [&]() -> std::expected<void, std::string> {
            // Queries carry a value, so this wrapper and the next drop it and keep the error; that
            // lets all the calls share one table.
            auto visible = b.is_visible("ghost");
            return visible ? std::expected<void, std::string> {} : std::unexpected(visible.error());
        },
        [&]() -> std::expected<void, std::string> {
            auto handle = b.native_handle("ghost");
            return handle ? std::expected<void, std::string> {} : std::unexpected(handle.error());
        },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The trace is the position in ops, counted from zero: 4, for example, is destroy.
        SCOPED_TRACE(i);
        auto result = running.on_main(ops[i]);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "window not found: ghost");
    }
    EXPECT_EQ(b.call_log().size(), size_before);
}

} // namespace
} // namespace headless_test
