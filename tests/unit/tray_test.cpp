/*
 * Tests the tray menu from its plain parts up to the running program on a fake backend. The first
 * tests build menus, labels and menu items from values and compare the results; the later ones use
 * a fixture that starts the shell and sends prompt lists through the command dispatcher as a page
 * would. Setup, prompt updates and version updates share the cached prompt list, the optional
 * update version and the current language, and the shown menu is compared with the one built from
 * these. The language is global to the process, so the fixtures put it back to English.
 */
#include "support/harness.hpp"

#include <app/dispatcher.hpp>
#include <i18n/i18n.hpp>
#include <tray/tray.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

using morvantix::PromptMenuItem;

// One line per entry: "id: text", "---", "> text" for a submenu with its
// entries indented below it, "(off)" for a disabled entry.
std::vector<std::string> layout(std::vector<shell::MenuEntry> const& menu, std::string const& indent = "")
{
    std::vector<std::string> lines;
    for (auto const& entry : menu) {
        switch (entry.kind) {
        case shell::MenuEntry::Kind::Separator:
            lines.push_back(indent + "---");
            break;
        case shell::MenuEntry::Kind::Submenu: {
            lines.push_back(indent + "> " + entry.text + (entry.enabled ? "" : " (off)"));
            // Two more spaces for each level. The inner lines follow their heading, so index 3 of
            // the flat list is the first prompt when no update is offered.
            auto inner = layout(entry.entries, indent + "  ");
            lines.insert(lines.end(), inner.begin(), inner.end());
            break;
        }
        case shell::MenuEntry::Kind::Item:
            lines.push_back(indent + entry.id + ": " + entry.text + (entry.enabled ? "" : " (off)"));
            break;
        }
    }
    return lines;
}

// The fields are id, name, use_selected_text and minimal_mode. The first entry holds the flags
// that a JSON entry gets by default, the second the opposite ones. The _ and & are characters that
// menu toolkits may read as mnemonic marks, and have to come out unchanged.
std::vector<PromptMenuItem> const k_two_prompts {
    { "fix", "Fix_grammar", true, false },
    { "tone", "Tone & Style", false, true },
};

constexpr char const* k_gift = "\xf0\x9f\x8e\x81";

struct TrayMenu : ::testing::Test {
    // Runs after a failed assertion too, so a test that stopped in German does not change the
    // texts the next one expects.
    void TearDown() override { morvantix::set_current_language("en"); }
};

TEST_F(TrayMenu, Layouts)
{
    struct Case {
        char const* name;
        char const* language;
        std::vector<PromptMenuItem> prompts;
        std::optional<std::string> version;
        std::vector<std::string> lines;
    };
    Case const cases[] {
        { "english, prompts, no update", "en", k_two_prompts, std::nullopt,
            { "show: Show Configuration", "---", "> Prompts", "  prompt_fix: Fix_grammar", "  prompt_tone: Tone & Style",
                "contact_support: Contact Support", "quit: Quit" } },
        { "german, prompts, update", "de", k_two_prompts, "2.1.0",
            { std::string("install_update: ") + k_gift + " Auf v2.1.0 aktualisieren", "---", "show: Konfiguration anzeigen", "---",
                "> Prompts", "  prompt_fix: Fix_grammar", "  prompt_tone: Tone & Style", "contact_support: Support kontaktieren",
                "quit: Beenden" } },
        { "english, empty, update", "en", {}, "3.0.0-beta.1",
            { std::string("install_update: ") + k_gift + " Update to v3.0.0-beta.1", "---", "show: Show Configuration", "---",
                "> Prompts", "  no_prompts: No prompts configured (off)", "contact_support: Contact Support", "quit: Quit" } },
        { "german, empty, no update", "de", {}, std::nullopt,
            { "show: Konfiguration anzeigen", "---", "> Prompts", "  no_prompts: Keine Prompts konfiguriert (off)",
                "contact_support: Support kontaktieren", "quit: Beenden" } },
    };
    for (auto const& c : cases) {
        morvantix::set_current_language(c.language);
        auto menu = morvantix::build_tray_menu(c.prompts, c.version);
        EXPECT_EQ(layout(menu), c.lines) << c.name;
        // Counts the top level only: show, a separator, the Prompts submenu, support and quit make
        // 5, and an offered update puts its entry and a separator in front for 7.
        EXPECT_EQ(menu.size(), c.version ? 7u : 5u) << c.name;
    }
}

// A label has at most 48 characters as a reader sees them, not bytes or code points; a longer name
// keeps 47 and gets an ellipsis. Text that can change direction is wrapped in a first-strong
// isolate (FSI) and its closing mark (PDI), so that it does not reorder the menu text around it.
TEST(TrayPromptLabel, LongNamesAreCutAndForeignDirectionsHeldIn)
{
    std::string const a48(48, 'a');
    std::string const a47(47, 'a');
    std::string const e_acute = "e\xcc\x81"; // e + combining acute: one character
    std::string const family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"; // woman ZWJ girl
    std::string const hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    std::string const rlo = "\xe2\x80\xae";
    std::string const fsi = "\xe2\x81\xa8";
    std::string const pdi = "\xe2\x81\xa9";
    std::string const ellipsis = "\xe2\x80\xa6";
    struct Case {
        char const* name;
        std::string given;
        std::string shown;
    };
    // For the joined emoji: 46 letters, the family as one character and zz make 49, so 47 are kept
    // and the emoji is the last of them. For the open isolate: the inner FSI gets its own PDI
    // before the outer one, or the outer mark would close only the inner isolate. A stray PDI is
    // dropped because it would end the outer isolate early.
    Case const cases[] {
        { "plain names stay as they are", "Fix_grammar", "Fix_grammar" },
        { "48 characters fit", a48, a48 },
        { "49 characters are cut to 47 and an ellipsis", a48 + "b", a47 + ellipsis },
        { "a name of 7,503 characters", std::string(7503, 'x'), std::string(47, 'x') + ellipsis },
        { "a mark stays with its letter at the cut", a47.substr(1) + e_acute + "zz", a47.substr(1) + e_acute + ellipsis },
        { "marks do not count as characters", std::string(24, 'a') + e_acute + std::string(23, 'a'),
            std::string(24, 'a') + e_acute + std::string(23, 'a') },
        { "a joined emoji is not split", std::string(46, 'a') + family + "zz", std::string(46, 'a') + family + ellipsis },
        { "a right-to-left name is isolated", hebrew + " 2", fsi + hebrew + " 2" + pdi },
        { "an override is held inside the name", rlo + "evil", fsi + rlo + "evil" + pdi },
        { "a stray closing isolate is dropped", "ab" + pdi + "c", fsi + "abc" + pdi },
        { "an isolate left open is closed", fsi + "ab", fsi + fsi + "ab" + pdi + pdi },
        { "broken UTF-8 becomes a replacement character", "a\xff" "b", "a\xef\xbf\xbd" "b" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::tray_prompt_label(c.given), c.shown) << c.name;
}

TEST_F(TrayMenu, PromptItemsShowTheirLabels)
{
    std::vector<PromptMenuItem> const prompts { { "long", std::string(60, 'n'), true, false } };
    auto menu = morvantix::build_tray_menu(prompts, std::nullopt);
    auto lines = layout(menu);
    EXPECT_EQ(lines.at(3), "  prompt_long: " + std::string(47, 'n') + "\xe2\x80\xa6");
}

TEST(PromptMenuItemJson, DefaultsAndErrors)
{
    struct Case {
        char const* json;
        std::expected<PromptMenuItem, std::string> parsed;
    };
    using Error = std::unexpected<std::string>;
    // Left-out flags become true for use_selected_text and false for minimal_mode, and unknown
    // keys are ignored. Null does not count as left out: it is a type error. With both required
    // fields missing, id is the one reported.
    Case const cases[] {
        { R"({"id": "a", "name": "A"})", PromptMenuItem { "a", "A", true, false } },
        { R"({"id": "a", "name": "", "use_selected_text": false, "minimal_mode": true, "shortcut": 5})", PromptMenuItem { "a", "", false, true } },
        { R"({"name": "A"})", Error("missing field `id`") },
        { R"({"id": "a"})", Error("missing field `name`") },
        { R"({})", Error("missing field `id`") },
        { R"({"id": 5, "name": "A"})", Error("invalid type: integer `5`, expected a string") },
        { R"({"id": "a", "name": null})", Error("invalid type: null, expected a string") },
        { R"({"id": "a", "name": "A", "use_selected_text": null})", Error("invalid type: null, expected a boolean") },
        { R"({"id": "a", "name": "A", "minimal_mode": "true"})", Error("invalid type: string \"true\", expected a boolean") },
        { R"({"id": "a", "name": "A", "minimal_mode": 1})", Error("invalid type: integer `1`, expected a boolean") },
        { R"("a")", Error("invalid type: string \"a\", expected struct PromptMenuItem") },
        { R"(["a", "A"])", Error("invalid type: sequence, expected struct PromptMenuItem") },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::prompt_menu_item_from_json(shell::Json::parse(c.json)), c.parsed) << c.json;

    EXPECT_EQ(morvantix::prompt_menu_items_from_json(shell::Json::object()), Error("invalid type: map, expected a sequence"));
    // One bad entry refuses the whole list, although the first entry is good.
    EXPECT_EQ(morvantix::prompt_menu_items_from_json(shell::Json::parse(R"([{"id": "a", "name": "A"}, {"id": "b"}])")),
        Error("missing field `name`"));
}

// The tray through the shell's entry, with the commands as the pages call them.
struct Tray : TrayMenu {
    static constexpr std::array<morvantix::CommandEntry, 1> k_commands { {
        { "update_tray_prompts", morvantix::Runs::Task, morvantix::update_tray_prompts },
    } };

    test_support::Harness harness { [](shell::Builder& builder) {
        builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_commands, app, call); });
    } };

    test_support::FakeBackend& backend() { return harness.backend(); }

    std::vector<std::string> shown()
    {
        return layout(backend().trays().at("main").menu);
    }

    std::vector<PromptMenuItem> cached()
    {
        auto cache = harness.app().state<morvantix::TrayPromptCache>();
        // A made-up entry stands for a missing cache, so that it cannot be mistaken for a cache
        // holding an empty list.
        return cache ? cache->get() : std::vector<PromptMenuItem> { { "no cache", "", false, false } };
    }

    test_support::CallResult send_prompts(shell::Json prompts)
    {
        return harness.call("main", "update_tray_prompts", { { "prompts", std::move(prompts) } });
    }
};

TEST_F(Tray, StartUpCreatesTheIconWithTheFirstMenu)
{
    morvantix::set_current_language("de");
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), k_two_prompts, "\x89PNG bytes").has_value());
    auto const& record = backend().trays().at("main");
    EXPECT_EQ(record.icon.id, "main");
    EXPECT_EQ(record.icon.png, "\x89PNG bytes");
    EXPECT_TRUE(record.icon.template_image);
    EXPECT_TRUE(record.icon.menu_on_left_click);
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu(k_two_prompts, std::nullopt)));
    EXPECT_EQ(cached(), k_two_prompts);

    test_support::Harness other;
    other.backend().tray_error = "no tray host";
    EXPECT_EQ(morvantix::setup_tray(other.app(), {}, "png"), std::unexpected(std::string("no tray host")));
}

TEST_F(Tray, PromptsFromThePagesReplaceTheMenu)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), {}, "png").has_value());
    EXPECT_EQ(shown()[3], "  no_prompts: No prompts configured (off)");

    // The first entry leaves out both flags; the defaults true and false make it equal to the
    // first of k_two_prompts.
    auto result = send_prompts({ { { "id", "fix" }, { "name", "Fix_grammar" } }, { { "id", "tone" }, { "name", "Tone & Style" }, { "use_selected_text", false }, { "minimal_mode", true } } });
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value, nullptr);
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu(k_two_prompts, std::nullopt)));
    EXPECT_EQ(cached(), k_two_prompts);
    // One menu from setup and one from the command: a new list leads to a single replacement of
    // the menu.
    EXPECT_EQ(backend().trays().at("main").menus_set, 2u);

    // An empty list is a valid one: it clears the cache and brings back the disabled placeholder.
    ASSERT_TRUE(send_prompts(shell::Json::array()).ok);
    EXPECT_EQ(shown()[3], "  no_prompts: No prompts configured (off)");
    EXPECT_TRUE(cached().empty());
}

TEST_F(Tray, AMalformedListChangesNothing)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), k_two_prompts, "png").has_value());
    struct Case {
        shell::Json args;
        char const* error;
    };
    // Braces decide the JSON shape: the third row has one pair fewer around the entry, which makes
    // prompts an object and not a list. A null and a missing key give different messages.
    Case const cases[] {
        { { { "prompts", { { { "name", "A" } } } } }, "invalid args `prompts` for command `update_tray_prompts`: missing field `id`" },
        { { { "prompts", { { { "id", "a" }, { "name", "A" }, { "minimal_mode", nullptr } } } } },
            "invalid args `prompts` for command `update_tray_prompts`: invalid type: null, expected a boolean" },
        { { { "prompts", { { "id", "a" } } } }, "invalid args `prompts` for command `update_tray_prompts`: invalid type: map, expected a sequence" },
        { { { "prompts", nullptr } }, "invalid args `prompts` for command `update_tray_prompts`: invalid type: null, expected a sequence" },
        { shell::Json::object(), "invalid args `prompts` for command `update_tray_prompts`: command update_tray_prompts missing required key prompts" },
    };
    for (auto const& c : cases) {
        auto result = harness.call("main", "update_tray_prompts", c.args);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, c.error);
    }
    // Still one menu, the one from setup: the list is parsed as a whole before the cache or the
    // menu is touched.
    EXPECT_EQ(cached(), k_two_prompts);
    EXPECT_EQ(backend().trays().at("main").menus_set, 1u);
}

TEST_F(Tray, BeforeTheIconExistsOnlyTheCacheChanges)
{
    auto result = send_prompts({ { { "id", "fix" }, { "name", "Fix" } } });
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_TRUE(backend().trays().empty());
    EXPECT_EQ(cached(), (std::vector<PromptMenuItem> { { "fix", "Fix", true, false } }));

    // Start-up then keeps the list the pages sent, not its own older one.
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), k_two_prompts, "png").has_value());
    // k_two_prompts has the same id with the name Fix_grammar, so the text tells which list won.
    EXPECT_EQ(shown()[3], "  prompt_fix: Fix");
}

TEST_F(Tray, AMenuThatCannotBeSetKeepsTheOldOneButTheCacheHoldsTheNewList)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), {}, "png").has_value());
    auto before = shown();
    // Set only now, so that setup succeeded and there is an old menu to keep.
    backend().tray_error = "menu refused";
    auto result = send_prompts({ { { "id", "fix" }, { "name", "Fix" } } });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "menu refused");
    EXPECT_EQ(shown(), before);
    // The cache is written before the menu is set and is not rolled back, so a later rebuild can
    // show the new list.
    EXPECT_EQ(cached(), (std::vector<PromptMenuItem> { { "fix", "Fix", true, false } }));
}

TEST_F(Tray, UpdateVersionComesAndGoesAboveTheCachedPrompts)
{
    harness.app().manage(std::make_shared<morvantix::TrayUpdateVersion>());
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), k_two_prompts, "png").has_value());

    ASSERT_TRUE(morvantix::set_tray_update_version(harness.app(), "2.1.0").has_value());
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu(k_two_prompts, "2.1.0")));
    EXPECT_EQ(shown()[0], std::string("install_update: ") + k_gift + " Update to v2.1.0");

    // Later rebuilds keep the known version.
    ASSERT_TRUE(send_prompts(shell::Json::array()).ok);
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu({}, "2.1.0")));

    ASSERT_TRUE(morvantix::set_tray_update_version(harness.app(), std::nullopt).has_value());
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu({}, std::nullopt)));
}

TEST_F(Tray, ConcurrentRebuildsEndOnTheLatestListAndLanguage)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), {}, "png").has_value());
    constexpr int k_tasks = 12;
    std::atomic<int> finished { 0 };
    for (int i = 0; i < k_tasks; ++i) {
        // i is copied because the loop goes on while tasks run; the rest is shared by reference,
        // so the test waits for all tasks before it ends.
        harness.app().spawn([&, i] {
            auto app = harness.app();
            // Zero, one or two entries by i % 3, so that lists of different length overwrite each
            // other.
            std::vector<PromptMenuItem> prompts(std::size_t(i % 3), PromptMenuItem { "p" + std::to_string(i), "P" });
            (void)morvantix::rebuild_tray_menu(app, prompts);
            morvantix::set_current_language(i % 2 ? "de" : "en");
            (void)morvantix::refresh_tray_menu(app);
            ++finished;
        });
    }
    ASSERT_TRUE(backend().pump_until([&] { return finished == k_tasks; }));
    // The order of the tasks is open, so no fixed result can be expected: whatever list and
    // language won, the shown menu must be built from exactly these. A rebuild that read an old
    // list and set its menu late would fail here.
    EXPECT_EQ(shown(), layout(morvantix::build_tray_menu(cached(), std::nullopt)));
}

TEST_F(Tray, PromptFlagsComeFromTheFirstCachedEntry)
{
    EXPECT_EQ(morvantix::tray_prompt_flags(harness.app(), "fix").use_selected_text, true);
    ASSERT_TRUE(morvantix::setup_tray(harness.app(),
        { { "dup", "First", false, true }, { "dup", "Second", true, false }, { "plain", "Plain", true, false } }, "png")
                    .has_value());
    struct Case {
        char const* prompt_id;
        bool use_selected_text;
        bool minimal_mode;
    };
    // For an id used twice the first entry counts: dup gives false and true. Unknown and empty ids
    // get the defaults, true and false.
    Case const cases[] {
        { "dup", false, true },
        { "plain", true, false },
        { "gone", true, false },
        { "", true, false },
    };
    for (auto const& c : cases) {
        auto flags = morvantix::tray_prompt_flags(harness.app(), c.prompt_id);
        EXPECT_EQ(flags.use_selected_text, c.use_selected_text) << c.prompt_id;
        EXPECT_EQ(flags.minimal_mode, c.minimal_mode) << c.prompt_id;
    }
}

TEST_F(Tray, MenuPicksAndClicks)
{
    harness.create_window("main");
    ASSERT_TRUE(harness.call("main", "plugin:event|listen", { { "event", "navigate-to-support" } }).ok);
    auto support_events = [&] {
        // Pumped first, as pushes may still be queued when the handler returns.
        backend().pump();
        return std::ranges::count_if(backend().pushes, [](auto const& push) {
            return shell::Json::parse(push.second).value("event", "") == "navigate-to-support";
        });
    };
    std::vector<std::string> const forward { "show main", "set_focus main", "unminimize main" };
    struct Case {
        shell::TrayEvent event;
        std::vector<std::string> ops;
        long support_events;
    };
    using Kind = shell::TrayEvent::Kind;
    // install_update only brings the window forward here, and a left click does the same as show.
    // Ids are matched exactly: Show with a capital does nothing, and neither does the placeholder.
    Case const cases[] {
        { { Kind::MenuItem, "main", "show" }, forward, 0 },
        { { Kind::MenuItem, "main", "install_update" }, forward, 0 },
        { { Kind::MenuItem, "main", "contact_support" }, forward, 1 },
        { { Kind::MenuItem, "main", "no_prompts" }, {}, 0 },
        { { Kind::MenuItem, "main", "Show" }, {}, 0 },
        { { Kind::LeftClickUp, "main", "" }, forward, 0 },
    };
    for (auto const& c : cases) {
        // Emptied for each case, or the calls of the one before, and of creating the window, would
        // be counted too.
        backend().ops.clear();
        backend().pushes.clear();
        morvantix::handle_tray_event(harness.app(), c.event);
        EXPECT_EQ(backend().ops, c.ops) << c.event.id;
        EXPECT_EQ(support_events(), c.support_events) << c.event.id;
    }
}

TEST_F(Tray, ContactSupportWithoutTheMainWindowDoesNothing)
{
    harness.create_window("prompt");
    // Another window does listen, so an event sent to all windows would be seen as a push.
    ASSERT_TRUE(harness.call("prompt", "plugin:event|listen", { { "event", "navigate-to-support" } }).ok);
    morvantix::handle_tray_menu_event(harness.app(), "contact_support");
    backend().pump();
    EXPECT_TRUE(backend().ops.empty());
    EXPECT_TRUE(backend().pushes.empty());
}

TEST_F(Tray, QuitEndsTheProgramWithZero)
{
    // The threadsafe style runs the test binary anew for the child instead of going on in a bare
    // fork, which matters if the program under test has threads. The empty pattern accepts any
    // error output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(morvantix::handle_tray_menu_event(harness.app(), "quit"), ::testing::ExitedWithCode(0), "");
}

} // namespace
