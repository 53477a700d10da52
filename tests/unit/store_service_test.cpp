/*
 * Tests the JSON file stores at three levels: as commands sent by pages, as calls on the store
 * objects in the same process, and as files on disk. StoreCalls runs the service inside a harness
 * and sends commands through `call`, while StoreFiles builds the registry straight on the data
 * folder. The StoreStart tests fill the folder first and create a harness afterwards, because they
 * check what start-up removes. A DataHome supplies the folder and must exist before whatever works
 * in it. Many checks look at both the answer and the bytes or names left on disk.
 */
#include "support/files.hpp"
#include "support/harness.hpp"

#include <shell/services/store.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using test_support::DataHome;

using test_support::read_text;
using test_support::write_text;

// Sorted because directory iteration has no fixed order, and callers compare the result with
// literal lists. A missing folder makes the iterator throw.
std::vector<std::string> folder_entries(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class StoreCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_harness.emplace([](shell::Builder& builder) { builder.service(std::make_unique<shell::StoreService>()); });
        // Two windows, so that a test can send from one and check what the other receives.
        m_harness->create_window("main");
        m_harness->create_window("prompt");
    }

    // Adds the plugin prefix, so "get" goes out as "plugin:store|get". The result may be a
    // refusal; tests that expect one use this instead of `ok`.
    test_support::CallResult call(std::string const& command, shell::Json args, std::string const& window = "main")
    {
        return m_harness->call(window, "plugin:store|" + command, std::move(args));
    }
    // A refused command fails the test but does not stop it: the expectation is not fatal, and the
    // error value is returned like an answer.
    shell::Json ok(std::string const& command, shell::Json args)
    {
        auto result = call(command, std::move(args));
        EXPECT_TRUE(result.ok) << command << ": " << result.value;
        return result.value;
    }
    // Reads the file anew on each call, past the document in memory, so it shows what was really
    // written. Text that is not JSON makes the parse throw.
    shell::Json file(std::string const& name) const { return shell::Json::parse(read_text(m_home.folder() / name)); }

    // Declared before the harness, so it is built first and destroyed last. The harness is not
    // handed the folder, and it must be gone before its folder is.
    DataHome m_home;
    std::optional<test_support::Harness> m_harness;
};

TEST_F(StoreCalls, EachCommandAnswersFromTheDocumentAndChangesReachTheFile)
{
    shell::Json const path { { "path", "settings.json" } };
    // Takes the arguments by value and adds the path, so each call site names only what differs.
    auto with = [&](shell::Json extra) {
        extra["path"] = "settings.json";
        return extra;
    };
    // Before the first load the answer is null, afterwards the path; `get_store` itself does not
    // open the store.
    EXPECT_EQ(ok("get_store", path), nullptr);
    EXPECT_EQ(ok("load", path), "settings.json");
    EXPECT_EQ(ok("get_store", path), "settings.json");
    EXPECT_FALSE(fs::exists(m_home.folder() / "settings.json")) << "opening a missing file writes nothing";

    // A `set` from a page reaches the file without a `save`: the file is compared below with no
    // save in between.
    EXPECT_EQ(ok("set", with({ { "key", "SOUND_ENABLED" }, { "value", false } })), nullptr);
    EXPECT_EQ(ok("set", with({ { "key", "onboarding" }, { "value", { { "completed", true } } } })), nullptr);
    // A stored null is a real entry. `get` answers null both for it and for an absent key, so only
    // `has` can tell them apart.
    EXPECT_EQ(ok("set", with({ { "key", "nothing" }, { "value", nullptr } })), nullptr);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"SOUND_ENABLED": false, "onboarding": {"completed": true}, "nothing": null})"));

    struct Case {
        std::string command;
        shell::Json args;
        shell::Json answer;
    };
    // The rows run in order on one document. The first delete of "nothing" answers true, the
    // second false, and the length falls from 3 to 2, so moving a row changes what later rows must
    // expect.
    Case const cases[] {
        { "get", with({ { "key", "SOUND_ENABLED" } }), false },
        { "get", with({ { "key", "absent" } }), nullptr },
        { "has", with({ { "key", "nothing" } }), true },
        { "has", with({ { "key", "absent" } }), false },
        // In the order the keys were first set.
        { "keys", path, { "SOUND_ENABLED", "onboarding", "nothing" } },
        { "values", path, shell::Json::parse(R"([false, {"completed": true}, null])") },
        { "entries", path, shell::Json::parse(R"([["SOUND_ENABLED", false], ["onboarding", {"completed": true}], ["nothing", null]])") },
        { "length", path, 3 },
        { "delete", with({ { "key", "nothing" } }), true },
        { "delete", with({ { "key", "nothing" } }), false },
        { "length", path, 2 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ok(c.command, c.args), c.answer) << c.command << " " << c.args;
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"SOUND_ENABLED": false, "onboarding": {"completed": true}})"));

    // Both commands must leave a file holding an empty object, not remove the file. The key set
    // first makes sure that there is something to clear in each round.
    for (std::string command : { "clear", "reset" }) {
        ok("set", with({ { "key", "k" }, { "value", 1 } }));
        EXPECT_EQ(ok(command, path), nullptr);
        EXPECT_EQ(ok("length", path), 0);
        EXPECT_EQ(file("settings.json"), shell::Json::object());
    }

    // An edit made outside shows after a reload.
    write_text(m_home.folder() / "settings.json", R"({"language": "de"})");
    // Still null, because answers come from the document in memory, which the loop above left
    // empty. Only the reload takes in the new bytes.
    EXPECT_EQ(ok("get", with({ { "key", "language" } })), nullptr);
    EXPECT_EQ(ok("reload", path), nullptr);
    EXPECT_EQ(ok("get", with({ { "key", "language" } })), "de");
    // A save after the reload must write the outside edit back, not the content from before it.
    EXPECT_EQ(ok("save", path), nullptr);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"language": "de"})"));
}

TEST_F(StoreCalls, NamesThatLeaveTheDataFolderAreRefused)
{
    // An absolute path to the very file that the end of the test checks for, so a write that got
    // out by this name or by "../x.json" would be found.
    auto const outside = (m_home.root() / "x.json").string();
    // "..x.json" holds no separator and is refused all the same, and a backslash counts against a
    // name just as a slash does.
    for (std::string name : { "../x.json", "a/b.json", outside.c_str(), "", ".", "..", "..x.json", "a\\b.json" }) {
        for (std::string command : { "load", "set", "get_store" }) {
            // One set of arguments serves all three commands; `load` and `get_store` are simply
            // sent more than they are named for.
            auto result = call(command, { { "path", name }, { "key", "k" }, { "value", 1 } });
            EXPECT_FALSE(result.ok) << command << " " << name;
            EXPECT_EQ(result.value, "invalid store path: " + name);
        }
        // Callers inside the process meet the same rule and the same text as pages do.
        auto direct = m_harness->app().state<shell::Stores>()->get(name);
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(direct.error(), "invalid store path: " + name);
    }
    EXPECT_FALSE(fs::exists(m_home.root() / "x.json"));
    // Not even the data folder exists afterwards, so a refusal leaves no trace on disk.
    EXPECT_FALSE(fs::exists(m_home.folder()));

    // With a valid path the error concerns the arguments instead: the missing key is named, and no
    // store error hides it.
    auto missing = call("get", { { "path", "settings.json" } });
    EXPECT_EQ(missing.value, "invalid args `key` for command `get`: command get missing required key key");
}

TEST_F(StoreCalls, FilesThatAreNoStoresAreRefusedAndLeftAsTheyAre)
{
    // What sits beside the stores in the data folder: the database and its
    // companions, the debug log, and the copy of a damaged store.
    std::string const others[] { "morvantix.db", "morvantix.db-wal", "morvantix.db-shm", "morvantix.db-journal", "debug.log",
        "settings.json.damaged-20240101T000000Z", "json", ".json" };
    fs::create_directories(m_home.folder());
    // The content ends in the file's own name, so a rewritten or swapped file shows when it is
    // read back.
    for (auto const& name : others)
        write_text(m_home.folder() / name, "SQLite format 3 " + name);
    // The last two names probe the edge of the ending: "json" has no dot, and ".json" has nothing
    // before it.
    for (auto const& name : others) {
        for (std::string command : { "load", "set", "get", "delete", "clear", "save", "reload", "get_store" }) {
            auto result = call(command, { { "path", name }, { "key", "k" }, { "value", 1 } });
            EXPECT_FALSE(result.ok) << command << " " << name;
            EXPECT_EQ(result.value, "invalid store path: " + name + " (a store is a .json file)") << command;
        }
        auto direct = m_harness->app().state<shell::Stores>()->load(name);
        ASSERT_FALSE(direct.has_value()) << name;
        EXPECT_EQ(direct.error(), "invalid store path: " + name + " (a store is a .json file)");
        EXPECT_EQ(read_text(m_home.folder() / name), "SQLite format 3 " + name);
    }
    // Eight files went in and eight must remain; a copy moved aside or a leftover temporary file
    // would raise the count.
    EXPECT_EQ(folder_entries(m_home.folder()).size(), std::size(others)) << "nothing was moved aside or written";
    // The counterpart: an ordinary name still loads after all the refusals, even though no such
    // file exists.
    EXPECT_EQ(ok("load", { { "path", "x.json" } }), "x.json");
}

TEST_F(StoreCalls, EveryChangeReachesEveryListeningWindow)
{
    // Both windows listen before the first change, so each of them is due all three changes made
    // below.
    for (std::string window : { "main", "prompt" }) {
        auto listened = m_harness->call(window, "plugin:event|listen", { { "event", "store://change" } });
        ASSERT_TRUE(listened.ok) << listened.value;
    }
    auto& backend = m_harness->backend();
    // Pushes for both windows land in one list, so this picks those of one window and one event
    // and keeps their order.
    auto changes_for = [&](std::string const& window) {
        std::vector<shell::Json> payloads;
        for (auto const& [label, message] : backend.pushes) {
            auto parsed = shell::Json::parse(message);
            if (label == window && parsed.value("event", "") == "store://change")
                payloads.push_back(parsed["payload"]);
        }
        return payloads;
    };

    call("set", { { "path", "loading-color.json" }, { "key", "config" }, { "value", { { "mode", "rainbow" }, { "hue", 90 } } } });
    // The delete comes from the other window, and both windows are expected to hear of both
    // changes: the sender is not left out. A delete carries a null value with `exists` false,
    // which sets it apart from storing null.
    call("delete", { { "path", "loading-color.json" }, { "key", "config" } }, "prompt");
    // The core's own writes are announced the same way.
    auto store = m_harness->app().state<shell::Stores>()->get("update-state.json");
    ASSERT_TRUE(store.has_value());
    (*store)->set("AVAILABLE_UPDATE", "2.1.0");
    // Runs whatever is still queued for the main thread before the pushes are compared.
    backend.pump();

    std::vector<shell::Json> const expected {
        shell::Json::parse(R"({"path": "loading-color.json", "key": "config", "value": {"mode": "rainbow", "hue": 90}, "exists": true})"),
        shell::Json::parse(R"({"path": "loading-color.json", "key": "config", "value": null, "exists": false})"),
        shell::Json::parse(R"({"path": "update-state.json", "key": "AVAILABLE_UPDATE", "value": "2.1.0", "exists": true})"),
    };
    EXPECT_EQ(changes_for("main"), expected);
    EXPECT_EQ(changes_for("prompt"), expected);
    // As the page reads an event: its name, the payload in its order, the listener.
    auto first = std::ranges::find_if(backend.pushes, [](auto const& push) { return push.second.find("store://change") != std::string::npos; });
    ASSERT_NE(first, backend.pushes.end());
    // Matches the raw text, not parsed JSON, so the order of the fields and the lack of spaces are
    // checked too. The listener is any number, as its value is not fixed here.
    EXPECT_TRUE(std::regex_match(first->second,
        std::regex(R"(\{"event":"store://change","payload":\{"path":"loading-color\.json","key":"config","value":\{"mode":"rainbow","hue":90\},"exists":true\},"listener":\d+\})")))
        << first->second;
}

TEST_F(StoreCalls, TheCoreAndThePagesShareOneDocument)
{
    ok("set", { { "path", "settings.json" }, { "key", "DEBUG_MODE_ENABLED" }, { "value", true } });
    // Getting the store by name inside the process yields the document that the page command
    // filled, not a second one.
    auto store = m_harness->app().state<shell::Stores>()->get("settings.json");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->get("DEBUG_MODE_ENABLED"), shell::Json(true));
    (*store)->set("schema_version", 1);
    ASSERT_TRUE((*store)->save().has_value());
    // The page sees the key set by the core without a reload.
    EXPECT_EQ(ok("get", { { "path", "settings.json" }, { "key", "schema_version" } }), 1);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"DEBUG_MODE_ENABLED": true, "schema_version": 1})"));
}

std::string nested_arrays(int depth)
{
    // The object itself is level one, so depth 256 gives 255 arrays inside it. The depth must be
    // at least 1, since 0 would wrap to a huge length.
    return "{\"a\": " + std::string(std::size_t(depth - 1), '[') + std::string(std::size_t(depth - 1), ']') + "}";
}

// The name beside `name` that a damaged file was moved to, or "".
std::string moved_aside(fs::path const& folder, std::string const& name)
{
    for (auto const& entry : folder_entries(folder)) {
        if (entry.starts_with(name + ".damaged-"))
            return entry;
    }
    return "";
}

TEST_F(StoreCalls, ADamagedFileIsMovedAsideAndNeverOverwritten)
{
    struct Case {
        char const* name;
        std::string bytes;
        char const* reason; // none: the file is sound
    };
    // Byte positions count from 1. The text cut short has 16 bytes, so its error is at 17, just
    // past the end. In "{not json" the "n" could begin null, and the "o" at byte 3 breaks it.
    // Depths 256 and 257 stand on either side of the limit; the far deeper ones show that such
    // input gets the same answer as 257.
    Case const cases[] {
        { "cut short", "{\"theme\": \"dark\"", "not valid JSON (at byte 17)" },
        { "not JSON at all", "{not json", "not valid JSON (at byte 3)" },
        { "a list", "[1, 2, 3]", "not a JSON object" },
        { "a text", "\"dark\"", "not a JSON object" },
        { "not UTF-8", "{\"theme\": \"\xff\"}", "not valid JSON (at byte 12)" },
        { "a byte-order mark of UTF-16", "\xff\xfe{}", "not valid JSON (at byte 1)" },
        { "deeper than the envelope allows", nested_arrays(257), "nested more than 256 levels deep" },
        { "20,000 levels", nested_arrays(20000), "nested more than 256 levels deep" },
        { "100,000 levels", nested_arrays(100000), "nested more than 256 levels deep" },
        { "as deep as allowed", nested_arrays(256), nullptr },
        { "blank", " \n\t", nullptr },
    };
    auto stores = m_harness->app().state<shell::Stores>();
    // The index goes into the file name, so each case has its own store and its own damaged copy.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        auto name = "case-" + std::to_string(i) + ".json";
        write_text(m_home.folder() / name, c.bytes);
        // For a page, loading a damaged file still succeeds and answers with the name; the damage
        // is reported to callers inside the process, below.
        EXPECT_EQ(ok("load", { { "path", name } }), name);
        auto aside = moved_aside(m_home.folder(), name);
        auto store = stores->get(name);
        ASSERT_TRUE(store.has_value());
        if (!c.reason) {
            EXPECT_EQ(aside, "");
            EXPECT_EQ((*store)->damage(), std::nullopt);
            // A sound file keeps its exact bytes on opening; the blank one is not rewritten as an
            // empty object.
            EXPECT_EQ(read_text(m_home.folder() / name), c.bytes);
            continue;
        }
        // The bytes are kept whole beside, and the document starts empty.
        ASSERT_NE(aside, "");
        // The dots of the name are escaped so that they match only dots. What follows is a time
        // stamp of eight digits, T, six digits and Z, as in "20240101T000000Z".
        EXPECT_TRUE(std::regex_match(aside, std::regex(std::regex_replace(name, std::regex("\\."), "\\.") + R"(\.damaged-\d{8}T\d{6}Z)"))) << aside;
        EXPECT_EQ(read_text(m_home.folder() / aside), c.bytes);
        EXPECT_FALSE(fs::exists(m_home.folder() / name));
        EXPECT_EQ(ok("length", { { "path", name } }), 0);
        auto damage = fmt::format("{} was damaged ({}) and was moved to {}", name, c.reason, aside);
        EXPECT_EQ((*store)->damage(), damage);
        // `get` hands out the emptied store, while `load` fails with the damage text, so a caller
        // can learn that content was lost.
        auto loaded = stores->load(name);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), damage);

        // The first save writes the document as a sound file; the damaged copy stays.
        ok("set", { { "path", name }, { "key", "theme" }, { "value", "light" } });
        EXPECT_EQ(file(name), shell::Json::parse(R"({"theme": "light"})"));
        // Once a sound file has been written, `load` succeeds again.
        EXPECT_TRUE(stores->load(name).has_value());
        EXPECT_EQ(read_text(m_home.folder() / aside), c.bytes);
    }
}

TEST_F(StoreCalls, AReloadOfADamagedFileMovesItAsideToo)
{
    ok("set", { { "path", "theme.json" }, { "key", "theme" }, { "value", "dark" } });
    // The first reload moves the damaged file away, so the second round plants a new one under the
    // same name. Two copies must exist in the end.
    for (int round = 0; round < 2; ++round) {
        write_text(m_home.folder() / "theme.json", "{\"theme\": ");
        // The reload itself answers as usual; the earlier "dark" is gone from the document, not
        // kept from before the damage.
        EXPECT_EQ(ok("reload", { { "path", "theme.json" } }), nullptr);
        EXPECT_EQ(ok("get", { { "path", "theme.json" }, { "key", "theme" } }), nullptr);
    }
    // A second damaged copy never takes the name of the first, in the same second or not.
    std::vector<std::string> asides;
    for (auto const& entry : folder_entries(m_home.folder())) {
        if (entry.starts_with("theme.json.damaged-"))
            asides.push_back(entry);
    }
    ASSERT_EQ(asides.size(), 2u);
    for (auto const& aside : asides)
        EXPECT_EQ(read_text(m_home.folder() / aside), "{\"theme\": ");
}

class StoreFiles : public ::testing::Test {
protected:
    // Gives null when the store cannot be opened, after marking the test as failed. The error is
    // read only on that path, because the message is built only when the expectation fails.
    std::shared_ptr<shell::Store> open(std::string const& name)
    {
        auto store = m_stores.get(name);
        EXPECT_TRUE(store.has_value()) << store.error();
        return store.value_or(nullptr);
    }

    DataHome m_home;
    // Must follow m_home, whose folder it is built from. There is no service here, so the tests
    // call set and save themselves.
    shell::Stores m_stores { m_home.folder(), nullptr };
};

TEST_F(StoreFiles, ConcurrentSetsAndSavesLeaveAWholeFileWithEveryKey)
{
    auto store = open("settings.json");
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    std::vector<std::jthread> workers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Each thread writes its own keys, "k0-0" to "k7-24", so no key is overwritten and
                // a lost one shows in the count of 8 times 25, or 200.
                store->set(fmt::format("k{}-{}", t, i), i);
                if (!store->save())
                    ++failures;
            }
        });
    }
    // Destroying the threads joins them, so the checks below read the file and the counter only
    // after the last save.
    workers.clear();
    EXPECT_EQ(failures, 0);

    // Parsing without exceptions turns a torn file into a value that is no object, which the next
    // line reports as a plain test failure.
    auto saved = shell::Json::parse(read_text(m_home.folder() / "settings.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.size(), std::size_t(threads * per_thread));
    EXPECT_EQ(saved, store->document());
    // A temporary file left by one of the 200 saves would appear in this list.
    EXPECT_EQ(folder_entries(m_home.folder()), std::vector<std::string> { "settings.json" });
}

TEST_F(StoreFiles, ASaveReplacesTheFileWholeAndAFailedOneKeepsTheOld)
{
    auto store = open("settings.json");
    store->set("a", 1);
    ASSERT_TRUE(store->save().has_value());

    // A second name for the old file: an in-place rewrite would change it too.
    auto const path = m_home.folder() / "settings.json";
    // The link is placed outside the data folder, so it does not show up when that folder is
    // listed further down.
    fs::create_hard_link(path, m_home.root() / "old.json");
    store->set("b", 2);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(shell::Json::parse(read_text(m_home.root() / "old.json")), shell::Json::parse(R"({"a": 1})"));
    EXPECT_EQ(shell::Json::parse(read_text(path)), shell::Json::parse(R"({"a": 1, "b": 2})"));

    // A file that cannot be replaced: the save fails and leaves no temporary file.
    auto blocked = open("blocked.json");
    // The store is opened before the folder takes its name, since opening a folder fails. It is
    // not empty, so a file cannot be renamed over it.
    fs::create_directories(m_home.folder() / "blocked.json" / "inside");
    blocked->set("x", 1);
    auto failed = blocked->save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("failed to write blocked.json: ")) << failed.error();
    EXPECT_EQ(folder_entries(m_home.folder()), (std::vector<std::string> { "blocked.json", "settings.json" }));
    EXPECT_EQ(shell::Json::parse(read_text(path)), shell::Json::parse(R"({"a": 1, "b": 2})"));
}

TEST_F(StoreFiles, AFileThatCannotBeReadFailsToOpenAndIsTriedAgain)
{
    // A folder under the store's name makes the read fail with an error of the system.
    fs::create_directories(m_home.folder() / "prompts.json");
    auto failed = m_stores.get("prompts.json");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "failed to read prompts.json: Is a directory");
    // The failed open is not remembered; otherwise the next `get` would have no reason to look at
    // the file again.
    EXPECT_EQ(m_stores.find("prompts.json"), nullptr);

    fs::remove(m_home.folder() / "prompts.json");
    write_text(m_home.folder() / "prompts.json", R"({"prompts": []})");
    auto opened = open("prompts.json");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->get("prompts"), shell::Json::array());
    // After success the registry holds the very object that `get` returned, not an equal copy.
    EXPECT_EQ(m_stores.find("prompts.json"), opened);
}

// Files planted where the stores are: none holds the caller or is read past
// the bound. What is no regular file cannot be read; what is too large for
// a store is moved aside like damaged bytes.
TEST_F(StoreFiles, PlantedFilesNeitherHoldTheCallerNorAreReadPastTheBound)
{
    using test_support::Planted;
    struct Case {
        std::optional<Planted> kind; // none: a JSON object one byte past the bound
        std::string outcome;
    };
    Case const cases[] {
        { Planted::Fifo, "failed to read planted.json: not a regular file" },
        { Planted::Zero, "failed to read planted.json: not a regular file" },
        { Planted::Folder, "failed to read planted.json: Is a directory" },
        { Planted::Sparse, "opened empty: planted.json was damaged (larger than 16 MiB) and was moved to planted.json.damaged-" },
        { std::nullopt, "opened empty: planted.json was damaged (larger than 16 MiB) and was moved to planted.json.damaged-" },
    };
    for (auto const& c : cases) {
        // A new folder per case, so neither a planted file nor a moved copy from one case is there
        // in the next.
        DataHome home;
        auto const path = home.folder() / "planted.json";
        if (c.kind) {
            test_support::plant(path, *c.kind);
        } else {
            std::string large = R"({"k": ")";
            // The opening is 7 bytes, the filling is the bound less 8, and the two closing
            // characters are added last: 7 + bound - 8 + 2 is the bound plus one.
            large.append(shell::k_max_store_bytes - large.size() - 1, 'x');
            write_text(path, large + "\"}");
        }
        // The open runs in a child, so one that hangs comes back as no outcome and fails the check
        // below instead of stalling the whole run.
        auto outcome = test_support::in_child([&] {
            auto store = shell::Store::open("planted.json", home.folder(), nullptr);
            if (!store)
                return store.error();
            return "opened " + std::string((*store)->length() == 0 ? "empty" : "with keys") + ": " + (*store)->damage().value_or("");
        });
        ASSERT_TRUE(outcome) << "the open of a planted file did not return";
        // Compares only the beginning, because the name of a moved file ends in a time stamp that
        // is not known beforehand.
        EXPECT_EQ(outcome->substr(0, c.outcome.size()), c.outcome);
    }

    // A document that could not be read back is not written.
    auto store = open("large.json");
    // The value alone fills the bound, so the key, quotes and braces push the document past it.
    // `set` takes it; the refusal comes at the save.
    store->set("k", std::string(shell::k_max_store_bytes, 'x'));
    auto saved = store->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "failed to write large.json: the document is larger than 16 MiB, the most a store file may hold");
    EXPECT_FALSE(fs::exists(m_home.folder() / "large.json"));
}

TEST_F(StoreCalls, NamesAPersonCouldNotReadAreRefused)
{
    std::string const names[] { "ho\n.json", "ho\u202e.json", "\u202enosj.txt.json", "a\tb.json", "bell\a.json", "esc\x1b[2J.json",
        "c1\u0085.json", "isolate\u2066.json", "mark\u200f.json", "line\u2028.json", "bad\xff.json" };
    for (auto const& name : names) {
        for (std::string command : { "load", "set", "get_store" }) {
            auto result = call(command, { { "path", name }, { "key", "k" }, { "value", 1 } });
            EXPECT_FALSE(result.ok) << command << " " << name;
            // Only the end of the message is compared, which leaves open how the name itself is
            // shown in it.
            EXPECT_TRUE(result.value.get<std::string>().ends_with(
                "(a store's name holds no control or bidirectional-control character)"))
                << result.value;
        }
    }
    EXPECT_FALSE(fs::exists(m_home.folder()));
    // The rule is not about ASCII: accents, other scripts, spaces and emoji remain valid in a
    // name.
    for (std::string name : { "Über.json", "日本語.json", "a b.json", "emoji😀.json" })
        EXPECT_EQ(ok("load", { { "path", name } }), name);
}

// Leftovers of saves that a process did not live to finish: removed at start
// once they are older than any save under way could be; nothing else goes.
TEST(StoreStart, StaleTemporariesOfInterruptedSavesAreRemoved)
{
    DataHome home;
    fs::create_directories(home.folder());
    // Five minutes back, to count as older than any save still under way.
    auto const stale = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Case {
        std::string name;
        bool folder;
        bool old;
        bool removed;
    };
    // The cases vary one thing at a time. "damaged" has seven characters where "Ab12Cd" has six,
    // "Ab1-Cd" holds a hyphen, "notes.Ab12Cd" lacks the leading dot, and ".dir.Ab12Cd" is a
    // folder. ".settings.json.Zz99Aa" has the right shape and stays only because it is recent.
    Case const cases[] {
        { ".settings.json.Ab12Cd", false, true, true },
        { ".theme.json.x9Y8z7", false, true, true },
        { ".settings.json.Zz99Aa", false, false, false }, // a save under way in another instance
        { ".settings.json.damaged", false, true, false },
        { "settings.json.damaged-20250101T000000Z", false, true, false },
        { ".carry-over-pending", false, true, false },
        { "notes.Ab12Cd", false, true, false },
        { ".x.Ab1-Cd", false, true, false },
        { ".dir.Ab12Cd", true, true, false },
        { "settings.json", false, true, false },
    };
    for (auto const& c : cases) {
        auto path = home.folder() / c.name;
        if (c.folder)
            fs::create_directories(path);
        else
            write_text(path, "{}");
        // Set after the file is written, since writing would make its time recent again.
        if (c.old)
            fs::last_write_time(path, stale);
    }

    // Creating the harness is enough to trigger the removal: no window is made and no command
    // sent.
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::StoreService>()); });
    for (auto const& c : cases)
        EXPECT_EQ(fs::exists(home.folder() / c.name), !c.removed) << c.name;
}

// A process killed at any moment of its saves leaves the old file or the new
// one, never a part; what its kills leave behind goes at the next start.
TEST(StoreStart, KillsDuringSavesLeaveAWholeFile)
{
    DataHome home;
    fs::create_directories(home.folder());
    auto const path = home.folder() / "settings.json";
    // A fixed seed gives the same series of delays in each run, though not the same moments within
    // a save.
    std::mt19937 random(20260101);
    for (int round = 0; round < 30; ++round) {
        std::string folder = home.folder().string();
        // The argument list must end in a null pointer, and it points into `folder`, which
        // therefore has to outlive the spawn.
        char* arguments[] = { const_cast<char*>(MORVANTIX_STORE_SAVE_LOOP), folder.data(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, MORVANTIX_STORE_SAVE_LOOP, nullptr, nullptr, arguments, environ), 0);
        // The first round waits for a first save; later ones kill at any moment.
        for (int wait = 0; wait < 1000 && !fs::exists(path); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A further delay of up to 20 milliseconds spreads the kills over different points of a
        // save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Waiting first makes sure that the process is gone before the file is read. If it ended
        // for any reason but a signal, the kill hit nothing and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself: " << status;

        auto saved = shell::Json::parse(read_text(path), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << "round " << round;
        // Two keys, one of them an integer "round", show that the file is complete and not merely
        // readable.
        EXPECT_EQ(saved.size(), 2u);
        EXPECT_TRUE(saved["round"].is_number_integer());
    }

    // Leftovers of the kills are only moments old and would be kept as saves under way, so they
    // are aged first. The store's own file is aged along with them and must survive.
    auto const stale = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (auto const& name : folder_entries(home.folder()))
        fs::last_write_time(home.folder() / name, stale);
    auto kept = read_text(path);
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::StoreService>()); });
    EXPECT_EQ(folder_entries(home.folder()), std::vector<std::string> { "settings.json" });
    EXPECT_EQ(read_text(path), kept);
}

} // namespace
