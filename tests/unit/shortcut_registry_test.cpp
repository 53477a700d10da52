// What the shortcut code reads (the store keys, the prompt rows) and what the
// start-up registration makes of it, duplicates included.
#include "support/files.hpp"
#include "support/harness.hpp"

#include <app/dispatcher.hpp>
#include <shortcuts/shortcuts.hpp>
#include <shell/services/global_shortcut.hpp>
#include <shell/services/store.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace {

using morvantix::PromptShortcut;
using morvantix::PromptShortcuts;
using test_support::capture;

// Builds a program with the two services and the command handler the shortcut code needs. The
// tests write the store file before they call this. The prompt database may come later, as in
// PromptRows, where one program sees three states of it, because the loader looks at the file at
// each call.
std::unique_ptr<test_support::Harness> program()
{
    return std::make_unique<test_support::Harness>([](shell::Builder& builder) {
        builder.service(std::make_unique<shell::StoreService>())
            .service(std::make_unique<shell::GlobalShortcutService>())
            .invoke_handler(morvantix::invoke_handler);
    });
}

// Runs SQL on the file through a connection of its own, creating the file when it is missing. It
// returns void because ASSERT_EQ needs that; a failed ASSERT leaves this function but not the test
// that called it.
void execute(std::filesystem::path const& database, std::string const& sql)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The error text is allocated by SQLite and must be freed by it; on success the pointer is
    // null, which sqlite3_free accepts.
    sqlite3_free(error);
    sqlite3_close(connection);
}

// The inserts below name no columns, so they depend on this column order: id, name, shortcut,
// use_selected_text, minimal_mode. INTEGER is just an affinity in SQLite: text such as 'yes' or a
// fraction such as 1.5 is stored as it is, which lets the tests plant values of the wrong type.
constexpr char const* k_prompts_table
    = "CREATE TABLE prompts (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, shortcut TEXT, "
      "use_selected_text INTEGER NOT NULL DEFAULT 1, minimal_mode INTEGER NOT NULL DEFAULT 0);";

// Each test works in a data folder of its own. The member outlives the programs the tests hold as
// locals, so the folder is still there when those shut down.
struct ShortcutRegistry : ::testing::Test {
    test_support::DataHome home { "morvantix-shortcuts-" };

    // Neither SQLite nor a plain file write makes missing parent folders, so the folder must exist
    // before the first test step.
    void SetUp() override { std::filesystem::create_directories(home.folder()); }
    void write_store(std::string_view text) { test_support::write_text(home.folder() / "global-shortcut.json", text); }
};

TEST_F(ShortcutRegistry, StoreValues)
{
    struct Case {
        char const* name;
        std::optional<std::string> file; // none: no file
        std::optional<std::string> global;
        std::optional<std::string> clipboard;
    };
    // The strings are raw, so \t reaches the JSON parser as an escape and becomes a tab there. A
    // value of blanks counts as none, yet "  Alt+K " comes back with its blanks: they matter for
    // the test of emptiness but are not removed from the result. A value that is no string also
    // counts as none.
    Case const cases[] {
        { "no file", std::nullopt, std::nullopt, std::nullopt },
        { "not JSON", "{shortcut", std::nullopt, std::nullopt },
        { "blanks only", R"({"shortcut": " \t ", "clipboardShortcut": ""})", std::nullopt, std::nullopt },
        { "not a string", R"({"shortcut": 5, "clipboardShortcut": ["Alt+C"]})", std::nullopt, std::nullopt },
        { "padded text passes untrimmed", R"({"shortcut": "  Alt+K ", "clipboardShortcut": "Alt+C"})", "  Alt+K ", "Alt+C" },
    };
    for (auto const& c : cases) {
        // The cases share one folder, so the file of the case before must go; otherwise a case
        // without a file would read it. Removing a missing file is no error.
        std::filesystem::remove(home.folder() / "global-shortcut.json");
        if (c.file)
            write_store(*c.file);
        // A new program for each case, so that no store contents held by the one before can
        // answer.
        auto harness = program();
        std::optional<std::string> global;
        std::optional<std::string> clipboard;
        auto printed = capture([&] {
            global = morvantix::load_global_shortcut(harness->app());
            clipboard = morvantix::load_clipboard_shortcut(harness->app());
        });
        EXPECT_EQ(global, c.global) << c.name;
        EXPECT_EQ(clipboard, c.clipboard) << c.name;
        // The store service reports an unreadable file itself; the loaders add nothing.
        EXPECT_EQ(printed.out, "") << c.name;
        EXPECT_EQ(printed.err.find("Failed to load global shortcut store"), std::string::npos) << c.name;
    }
}

TEST_F(ShortcutRegistry, PromptRows)
{
    auto harness = program();
    // A missing database is the normal state before anything was stored: the result is empty and
    // nothing is printed.
    auto printed = capture([&] { EXPECT_TRUE(morvantix::load_prompt_shortcuts(harness->app()).empty()); });
    EXPECT_EQ(printed.err, "");
    EXPECT_FALSE(std::filesystem::exists(home.database())) << "the loader must not create the database";

    // Now the file exists but has no prompts table. That is reported on standard error, and the
    // result is still empty.
    execute(home.database(), "CREATE TABLE other (x INTEGER);");
    printed = capture([&] { EXPECT_TRUE(morvantix::load_prompt_shortcuts(harness->app()).empty()); });
    EXPECT_EQ(printed.err, "Failed to prepare shortcuts query: no such table: prompts\n");

    // Ten rows, of which three come back. Skipped without a message are shortcuts that are NULL,
    // empty, blank or a BLOB, and rows whose flag is text, a fraction or 5000000000, which does
    // not fit 32 bits. One bad row must not cost the user the others.
    execute(home.database(), std::string(k_prompts_table) + R"(
        INSERT INTO prompts VALUES ('a', 'A', 'Alt+A', 1, 0);
        INSERT INTO prompts VALUES ('blank', 'B', '   ', 1, 0);
        INSERT INTO prompts VALUES ('none', 'N', NULL, 1, 0);
        INSERT INTO prompts VALUES ('empty', 'E', '', 1, 0);
        INSERT INTO prompts VALUES ('word', 'W', 'Alt+W', 'yes', 0);
        INSERT INTO prompts VALUES ('real', 'R', 'Alt+R', 1.5, 0);
        INSERT INTO prompts VALUES ('huge', 'H', 'Alt+H', 5000000000, 0);
        INSERT INTO prompts VALUES ('bytes', 'Y', CAST('Alt+Y' AS BLOB), 1, 0);
        INSERT INTO prompts VALUES ('m', 'M', 'Alt+M', 0, 1);
        INSERT INTO prompts VALUES ('padded', 'P', ' Alt+P ', 2, -1);
    )");
    PromptShortcuts loaded;
    printed = capture([&] { loaded = morvantix::load_prompt_shortcuts(harness->app()); });
    EXPECT_EQ(printed.out + printed.err, "");
    // For 'padded' the flags 2 and -1 both read as true, since any whole number but zero counts as
    // set, and the blanks around the shortcut are kept.
    EXPECT_EQ(loaded, (PromptShortcuts {
                          { "a", PromptShortcut { "Alt+A", true, false } },
                          { "m", PromptShortcut { "Alt+M", false, true } },
                          { "padded", PromptShortcut { " Alt+P ", true, true } },
                      }));
}

TEST_F(ShortcutRegistry, StartUpRegistersInOrderAndKeepsRefusedPrompts)
{
    // The global shortcut, the clipboard shortcut and the prompt 'same' spell one combination in
    // three ways. Duplicates are found on the parsed combination, not on the text, so the first to
    // register wins: the global one.
    write_store(R"({"shortcut": "CommandOrControl+Shift+K", "clipboardShortcut": "Ctrl+Shift+K"})");
    execute(home.database(), std::string(k_prompts_table) + R"(
        INSERT INTO prompts VALUES ('fix', 'Fix', 'Alt+F', 1, 0);
        INSERT INTO prompts VALUES ('same', 'Same', 'Shift+Control+K', 0, 1);
        INSERT INTO prompts VALUES ('typo', 'Typo', 'Alt+Nope', 1, 0);
    )");
    auto harness = program();
    auto printed = capture([&] { morvantix::register_startup_shortcuts(harness->app()); });
    EXPECT_EQ(printed.out, test_support::lines({
                               "Registered global shortcut: CommandOrControl+Shift+K",
                               "Registered prompt shortcut: Alt+F for prompt: fix",
                           }));
    // The refusal does not repeat the spelling that was asked for: "Ctrl+Shift+K" and
    // "Shift+Control+K" are both answered with this text.
    auto taken = std::string("CommandOrControl+Shift+K is already registered");
    // The order of the lines is the order of the steps: the clipboard shortcut, then the prompts.
    // A typo fails earlier, at parsing, and takes its reason from the parser. None of the failures
    // stops the steps after it.
    EXPECT_EQ(printed.err, test_support::lines({
                               "Failed to register global clipboard shortcut: " + taken,
                               "Failed to register prompt shortcut for 'same': " + taken,
                               "Failed to parse prompt shortcut 'Alt+Nope' for 'typo': "
                                   + shell::parse_accelerator("Alt+Nope").error(),
                           }));
    auto state = harness->app().state<morvantix::ShortcutState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->global_shortcut.get(), "CommandOrControl+Shift+K");
    // The two kinds differ: a refused clipboard shortcut is not recorded, while all three prompts
    // are.
    EXPECT_EQ(state->clipboard_shortcut.get(), std::nullopt);
    EXPECT_EQ(state->prompt_shortcuts.get().size(), 3u) << "refused and unparsed prompts stay recorded";

    // A later start-up step or command sees the state; a command on an
    // unknown prompt answers null.
    EXPECT_EQ(harness->call("main", "unregister_prompt_shortcut_command", { { "promptId", "unknown" } }).value, nullptr);
}

// A prompt refused at start-up names the global shortcut's combination; what
// is done in its name never touches the global shortcut's registration.
TEST_F(ShortcutRegistry, ARefusedPromptCannotTakeOrDropTheGlobalShortcut)
{
    write_store(R"({"shortcut": "CommandOrControl+Shift+K"})");
    execute(home.database(), std::string(k_prompts_table) + "INSERT INTO prompts VALUES ('same', 'Same', 'Shift+Control+K', 1, 0);");
    auto harness = program();
    (void)capture([&] { morvantix::register_startup_shortcuts(harness->app()); });
    // The service is asked directly, because the recorded state and the actual registration can
    // differ, which is what this test is about.
    auto service = harness->app().state<shell::GlobalShortcuts>();
    auto const k = shell::parse_accelerator("CommandOrControl+Shift+K").value();
    ASSERT_TRUE(service->is_registered(k));

    // The call fails, since the combination is not registered for this prompt, but the prompt's
    // record is removed all the same, as the empty map below shows.
    auto unregistered = harness->call("main", "unregister_prompt_shortcut_command", { { "promptId", "same" } });
    EXPECT_FALSE(unregistered.ok);
    EXPECT_EQ(unregistered.value, "CommandOrControl+Shift+K is not registered");
    EXPECT_TRUE(service->is_registered(k)) << "the global shortcut is still registered";
    EXPECT_TRUE(harness->app().state<morvantix::ShortcutState>()->prompt_shortcuts.get().empty());

    // Registering the prompt again does not take the combination over either.
    struct Case {
        char const* name;
        char const* command;
        shell::Json args;
    };
    // "Ctrl+Shift+K" is the same combination as k. The answers are ignored on purpose, as what
    // counts is that k is still registered after each step. The order matters: the removal comes
    // after the clipboard shortcut has tried to take the combination.
    Case const cases[] {
        { "the prompt again", "register_prompt_shortcut_command",
            { { "promptId", "same" }, { "shortcut", "Ctrl+Shift+K" }, { "useSelectedText", true }, { "minimalMode", false } } },
        { "the clipboard shortcut", "register_global_clipboard_shortcut_command", { { "shortcut", "Ctrl+Shift+K" } } },
        { "the clipboard shortcut's removal", "unregister_global_clipboard_shortcut_command", shell::Json::object() },
    };
    for (auto const& c : cases) {
        (void)harness->call("main", c.command, c.args);
        EXPECT_TRUE(service->is_registered(k)) << c.name;
    }
    // The global shortcut's own removal still works.
    EXPECT_EQ(harness->call("main", "unregister_global_shortcut_command").value, nullptr);
    // Without this the checks above would also hold for a registration that nothing can remove.
    EXPECT_FALSE(service->is_registered(k));
}

// The recorder's command: nothing runs while it holds the suspension, and a
// suspension nobody renews ends by itself.
TEST_F(ShortcutRegistry, TheRecordersSuspensionEndsWhenAskedOrWhenNotRenewed)
{
    write_store(R"({"shortcut": "Alt+Shift+G"})");
    auto harness = program();
    (void)capture([&] { morvantix::register_startup_shortcuts(harness->app()); });
    auto service = harness->app().state<shell::GlobalShortcuts>();
    auto const g = shell::parse_accelerator("Alt+Shift+G").value();

    auto suspend = harness->call("main", "set_global_shortcuts_suspended", { { "suspended", true } });
    ASSERT_TRUE(suspend.ok) << suspend.value;
    // simulate stands in for the key: false says that nothing ran, true that the shortcut was
    // handled.
    EXPECT_EQ(service->simulate(g, shell::ShortcutState::Pressed), false) << "a press while the recorder listens runs nothing";
    EXPECT_EQ(harness->call("main", "set_global_shortcuts_suspended", { { "suspended", false } }).value, nullptr);
    // After the suspension ends both the press and the release are handled again, without
    // registering the shortcut anew.
    EXPECT_EQ(service->simulate(g, shell::ShortcutState::Pressed), true);
    EXPECT_EQ(service->simulate(g, shell::ShortcutState::Released), true);
    EXPECT_FALSE(harness->call("main", "set_global_shortcuts_suspended", { { "suspended", "yes" } }).ok);

    using namespace std::chrono_literals;
    // Called directly, because the lease length is not an argument of the command call used above.
    ASSERT_TRUE(morvantix::set_global_shortcuts_suspended(harness->app(), true, 300ms));
    // Renewed before the first lease ends: the first one's end changes nothing.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(morvantix::set_global_shortcuts_suspended(harness->app(), true, 600ms));
    // The first lease would end at 300 ms. The second, taken at 150 ms for 600 ms, ends at about
    // 750 ms. This sleep wakes at about 450 ms, between the two, so a suspension that still holds
    // proves that the first end was ignored.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(service->suspended());
    // The loop is pumped here rather than just slept through, so that whatever ends the lease on
    // the loop gets its turn.
    harness->backend().pump_until([&] { return !service->suspended(); });
    EXPECT_FALSE(service->suspended()) << "the unrenewed suspension ended";
}

TEST_F(ShortcutRegistry, NothingConfiguredStillMakesTheState)
{
    // No store file and no database exist. The state must be made even so, as the commands that
    // run later look it up.
    auto harness = program();
    auto printed = capture([&] { morvantix::register_startup_shortcuts(harness->app()); });
    EXPECT_EQ(printed.out + printed.err, "");
    auto state = harness->app().state<morvantix::ShortcutState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->global_shortcut.get(), std::nullopt);
    EXPECT_TRUE(state->prompt_shortcuts.get().empty());
}

} // namespace
