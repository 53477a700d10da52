// The tray as records: what the core set is shown on the control endpoint,
// and picks and clicks sent there reach the core as a tray host would send them.
#include "support.hpp"

#include <gtest/gtest.h>

namespace headless_test {
namespace {

using shell::MenuEntry;

// Checks the headless tray from both its ends: the backend calls that create a tray and set its
// menu, and the control endpoint that shows the tray and takes picks and clicks. The fixture
// starts a backend and creates the tray "main", so each test begins with one menu already set.
// Backend changes go through on_main(), control requests come from the test thread, and events
// that are let through end up in the host's tray_events. The icon is the 8-byte PNG signature plus
// 18 bytes of filler, 26 in all, enough for the backend to take it as a PNG.
std::string const k_png { "\x89PNG\r\n\x1a\n rest of the image", 26 };

MenuEntry item(std::string id, std::string text, bool enabled = true)
{
    return MenuEntry { MenuEntry::Kind::Item, std::move(id), std::move(text), enabled, {} };
}

// Wraps the given prompts in the fixed menu of the tests. The submenu stays at index 2, which the
// lookup of its first entry in ShowsTheLastMenuPerTray depends on.
std::vector<MenuEntry> menu_with(std::vector<MenuEntry> prompts)
{
    return {
        item("show", "Show Configuration"),
        MenuEntry { MenuEntry::Kind::Separator, "", "", true, {} },
        MenuEntry { MenuEntry::Kind::Submenu, "", "Prompts", true, std::move(prompts) },
        item("quit", "Quit"),
    };
}

struct HeadlessTray : ::testing::Test {
    FakeHost host;
    // Holds on to the host, so it is declared after it: members are destroyed in reverse order,
    // and the host must outlive the backend that calls it.
    Running running { host };

    void SetUp() override
    {
        shell::TrayIcon icon { "main", k_png, true, true, "Morvantix" };
        // The lambda may capture the local icon by reference because on_main() waits for the
        // result before SetUp goes on.
        auto created = running.on_main([&] { return running.backend().create_tray(icon, menu_with({ item("no_prompts", "No prompts configured", false) })); });
        ASSERT_TRUE(created.has_value()) << created.error();
    }

    // FakeHost appends tray events without taking a lock, so they are read on the backend's main
    // thread. The lambda returns a copy, which the test can then inspect on its own thread.
    std::vector<shell::TrayEvent> delivered()
    {
        return running.on_main([&] { return host.tray_events; });
    }
};

TEST_F(HeadlessTray, ShowsTheLastMenuPerTray)
{
    auto first = Json::parse(control(running, "GET", "tray").body);
    EXPECT_EQ(first["main"]["menus_set"], 1);
    // The expected object stands in its own parentheses because the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(first["main"]["menu"][2]["entries"][0],
        (Json { { "kind", "item" }, { "id", "no_prompts" }, { "text", "No prompts configured" }, { "enabled", false } }));

    ASSERT_TRUE(running.on_main([&] { return running.backend().set_tray_menu("main", menu_with({ item("prompt_a", "A_b") })); }));
    auto tray = Json::parse(control(running, "GET", "tray").body);
    // The second menu replaces the first as a whole: `no_prompts` is gone and the count has gone
    // from 1 to 2. A separator is shown with its kind alone, and a submenu without an id.
    EXPECT_EQ(tray, (Json { { "main", {
        { "id", "main" }, { "tooltip", "Morvantix" }, { "icon_bytes", k_png.size() }, { "template_image", true },
        { "menu_on_left_click", true }, { "menus_set", 2 },
        { "menu", {
            { { "kind", "item" }, { "id", "show" }, { "text", "Show Configuration" }, { "enabled", true } },
            { { "kind", "separator" } },
            { { "kind", "submenu" }, { "text", "Prompts" }, { "enabled", true }, { "entries", {
                { { "kind", "item" }, { "id", "prompt_a" }, { "text", "A_b" }, { "enabled", true } } } } },
            { { "kind", "item" }, { "id", "quit" }, { "text", "Quit" }, { "enabled", true } } } } } } }));
    EXPECT_EQ(running.backend().trays().size(), 1u);
}

TEST_F(HeadlessTray, CreationAndMenuErrors)
{
    auto& backend = running.backend();
    struct Case {
        shell::TrayIcon icon;
        std::string error;
    };
    // Each case breaks a single rule and is otherwise acceptable, so the error can only come from
    // that rule. The first one collides with the tray that SetUp made.
    std::vector<Case> cases {
        { { "main", k_png, false, true, "" }, "a tray icon with the id `main` already exists" },
        { { "other", "GIF89a", false, true, "" }, "the tray icon is not a PNG image" },
        { { "", k_png, false, true, "" }, "a tray icon needs an id" },
    };
    for (auto const& c : cases) {
        auto created = running.on_main([&] { return backend.create_tray(c.icon, {}); });
        EXPECT_EQ(created, std::unexpected(c.error));
    }
    EXPECT_EQ(running.on_main([&] { return backend.set_tray_menu("other", {}); }), std::unexpected(std::string("tray not found: other")));
    EXPECT_TRUE(running.on_main([&] { return backend.has_tray("main"); }));
    // The GIF case used this id, so a refused creation must leave no tray behind.
    EXPECT_FALSE(running.on_main([&] { return backend.has_tray("other"); }));
}

TEST_F(HeadlessTray, PicksAndClicksReachTheCore)
{
    // Puts an enabled `prompt_a` inside the submenu, so that the picks below cover a nested entry
    // as well as a top-level one.
    ASSERT_TRUE(running.on_main([&] { return running.backend().set_tray_menu("main", menu_with({ item("prompt_a", "A") })); }));
    for (auto body : { Json { { "tray", "main" }, { "kind", "menu-item" }, { "id", "show" } },
             Json { { "tray", "main" }, { "kind", "menu-item" }, { "id", "prompt_a" } },
             Json { { "tray", "main" }, { "kind", "left-click" } } }) {
        auto reply = control(running, "POST", "tray-event", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Json::parse(reply.body), (Json { { "delivered", true } }));
    }
    // The events are read without waiting: once the three requests are answered, the core must
    // already have them, in the order they were sent.
    auto events = delivered();
    ASSERT_EQ(events.size(), 3u);
    using Kind = shell::TrayEvent::Kind;
    EXPECT_EQ(events[0].kind, Kind::MenuItem);
    EXPECT_EQ(events[0].id, "show");
    EXPECT_EQ(events[1].id, "prompt_a");
    EXPECT_EQ(events[2].kind, Kind::LeftClickUp);
    for (auto const& event : events)
        EXPECT_EQ(event.tray_id, "main");
}

TEST_F(HeadlessTray, OnlyWhatTheMenuOffersCanBePicked)
{
    struct Case {
        Json body;
        int status;
        std::string error;
    };
    std::string const usage = "expected {\"tray\": string, \"kind\": \"menu-item\" | \"left-click\", \"id\"?: string}";
    // The status tells the two kinds of refusal apart: 404 when the request is well formed but
    // names a tray or item that cannot be picked, 400 when the request itself is wrong. `Prompts`
    // is the text of the submenu, not the id of an item, and `no_prompts` exists but is disabled.
    std::vector<Case> cases {
        { { { "tray", "main" }, { "kind", "menu-item" }, { "id", "no_prompts" } }, 404, "no enabled menu item `no_prompts` in tray main" },
        { { { "tray", "main" }, { "kind", "menu-item" }, { "id", "Prompts" } }, 404, "no enabled menu item `Prompts` in tray main" },
        { { { "tray", "main" }, { "kind", "menu-item" }, { "id", "" } }, 400, "a menu-item event needs an \"id\"" },
        { { { "tray", "main" }, { "kind", "menu-item" } }, 400, "a menu-item event needs an \"id\"" },
        { { { "tray", "main" }, { "kind", "double-click" } }, 400, "unknown tray event kind: double-click" },
        { { { "tray", "other" }, { "kind", "left-click" } }, 404, "tray not found: other" },
        { { { "kind", "left-click" } }, 400, usage },
        { Json::array(), 400, usage },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto reply = control(running, "POST", "tray-event", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(Json::parse(reply.body), (Json { { "error", c.error } }));
    }
    // A refused request must not reach the core in any form, so the host has seen nothing after
    // all the cases.
    EXPECT_TRUE(delivered().empty());
}

TEST_F(HeadlessTray, OpenedAddressesAreRecorded)
{
    for (auto uri : { "https://example.com/a b", "mailto:help@example.com" })
        ASSERT_TRUE(running.on_main([&] { return running.backend().open_uri(uri); }));
    auto opened = Json::parse(control(running, "GET", "opened-uris").body);
    // The addresses come back in the order they were opened and exactly as given; the space in the
    // first one is not escaped.
    EXPECT_EQ(opened, (Json { "https://example.com/a b", "mailto:help@example.com" }));
    EXPECT_EQ(running.backend().opened_uris().size(), 2u);
}

} // namespace
} // namespace headless_test
