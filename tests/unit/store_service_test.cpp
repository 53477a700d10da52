#include "support/files.hpp"
#include "support/harness.hpp"

#include <shell/services/store.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using test_support::DataHome;

using test_support::read_text;
using test_support::write_text;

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
        m_harness->create_window("main");
        m_harness->create_window("prompt");
    }

    test_support::CallResult call(std::string const& command, shell::Json args, std::string const& window = "main")
    {
        return m_harness->call(window, "plugin:store|" + command, std::move(args));
    }
    shell::Json ok(std::string const& command, shell::Json args)
    {
        auto result = call(command, std::move(args));
        EXPECT_TRUE(result.ok) << command << ": " << result.value;
        return result.value;
    }
    shell::Json file(std::string const& name) const { return shell::Json::parse(read_text(m_home.folder() / name)); }

    DataHome m_home;
    std::optional<test_support::Harness> m_harness;
};

TEST_F(StoreCalls, EachCommandAnswersFromTheDocumentAndChangesReachTheFile)
{
    shell::Json const path { { "path", "settings.json" } };
    auto with = [&](shell::Json extra) {
        extra["path"] = "settings.json";
        return extra;
    };
    EXPECT_EQ(ok("get_store", path), nullptr);
    EXPECT_EQ(ok("load", path), "settings.json");
    EXPECT_EQ(ok("get_store", path), "settings.json");
    EXPECT_FALSE(fs::exists(m_home.folder() / "settings.json")) << "opening a missing file writes nothing";

    EXPECT_EQ(ok("set", with({ { "key", "SOUND_ENABLED" }, { "value", false } })), nullptr);
    EXPECT_EQ(ok("set", with({ { "key", "onboarding" }, { "value", { { "completed", true } } } })), nullptr);
    EXPECT_EQ(ok("set", with({ { "key", "nothing" }, { "value", nullptr } })), nullptr);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"SOUND_ENABLED": false, "onboarding": {"completed": true}, "nothing": null})"));

    struct Case {
        std::string command;
        shell::Json args;
        shell::Json answer;
    };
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

    for (std::string command : { "clear", "reset" }) {
        ok("set", with({ { "key", "k" }, { "value", 1 } }));
        EXPECT_EQ(ok(command, path), nullptr);
        EXPECT_EQ(ok("length", path), 0);
        EXPECT_EQ(file("settings.json"), shell::Json::object());
    }

    // An edit made outside shows after a reload.
    write_text(m_home.folder() / "settings.json", R"({"language": "de"})");
    EXPECT_EQ(ok("get", with({ { "key", "language" } })), nullptr);
    EXPECT_EQ(ok("reload", path), nullptr);
    EXPECT_EQ(ok("get", with({ { "key", "language" } })), "de");
    EXPECT_EQ(ok("save", path), nullptr);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"language": "de"})"));
}

TEST_F(StoreCalls, NamesThatLeaveTheDataFolderAreRefused)
{
    auto const outside = (m_home.root() / "x.json").string();
    for (std::string name : { "../x.json", "a/b.json", outside.c_str(), "", ".", "..", "..x.json", "a\\b.json" }) {
        for (std::string command : { "load", "set", "get_store" }) {
            auto result = call(command, { { "path", name }, { "key", "k" }, { "value", 1 } });
            EXPECT_FALSE(result.ok) << command << " " << name;
            EXPECT_EQ(result.value, "invalid store path: " + name);
        }
        auto direct = m_harness->app().state<shell::Stores>()->get(name);
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(direct.error(), "invalid store path: " + name);
    }
    EXPECT_FALSE(fs::exists(m_home.root() / "x.json"));
    EXPECT_FALSE(fs::exists(m_home.folder()));

    auto missing = call("get", { { "path", "settings.json" } });
    EXPECT_EQ(missing.value, "invalid args `key` for command `get`: command get missing required key key");
}

TEST_F(StoreCalls, EveryChangeReachesEveryListeningWindow)
{
    for (std::string window : { "main", "prompt" }) {
        auto listened = m_harness->call(window, "plugin:event|listen", { { "event", "store://change" } });
        ASSERT_TRUE(listened.ok) << listened.value;
    }
    auto& backend = m_harness->backend();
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
    call("delete", { { "path", "loading-color.json" }, { "key", "config" } }, "prompt");
    // The core's own writes are announced the same way.
    auto store = m_harness->app().state<shell::Stores>()->get("update-state.json");
    ASSERT_TRUE(store.has_value());
    (*store)->set("AVAILABLE_UPDATE", "2.1.0");
    backend.pump();

    std::vector<shell::Json> const expected {
        shell::Json::parse(R"({"path": "loading-color.json", "key": "config", "value": {"mode": "rainbow", "hue": 90}, "exists": true})"),
        shell::Json::parse(R"({"path": "loading-color.json", "key": "config", "value": null, "exists": false})"),
        shell::Json::parse(R"({"path": "update-state.json", "key": "AVAILABLE_UPDATE", "value": "2.1.0", "exists": true})"),
    };
    EXPECT_EQ(changes_for("main"), expected);
    EXPECT_EQ(changes_for("prompt"), expected);
}

TEST_F(StoreCalls, TheCoreAndThePagesShareOneDocument)
{
    ok("set", { { "path", "settings.json" }, { "key", "DEBUG_MODE_ENABLED" }, { "value", true } });
    auto store = m_harness->app().state<shell::Stores>()->get("settings.json");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->get("DEBUG_MODE_ENABLED"), shell::Json(true));
    (*store)->set("schema_version", 1);
    ASSERT_TRUE((*store)->save().has_value());
    EXPECT_EQ(ok("get", { { "path", "settings.json" }, { "key", "schema_version" } }), 1);
    EXPECT_EQ(file("settings.json"), shell::Json::parse(R"({"DEBUG_MODE_ENABLED": true, "schema_version": 1})"));
}

TEST_F(StoreCalls, ADamagedFileReadsEmptyAndStaysUntilTheNextSave)
{
    for (std::string damaged : { "{\"theme\": \"dark\"", "[1, 2, 3]", "\"dark\"", "", "\xff\xfe{}" }) {
        auto name = "theme-" + std::to_string(std::hash<std::string> {}(damaged)) + ".json";
        write_text(m_home.folder() / name, damaged);
        EXPECT_EQ(ok("load", { { "path", name } }), name);
        EXPECT_EQ(ok("length", { { "path", name } }), 0);
        EXPECT_EQ(ok("get", { { "path", name }, { "key", "theme" } }), nullptr);
        EXPECT_EQ(read_text(m_home.folder() / name), damaged);

        ok("set", { { "path", name }, { "key", "theme" }, { "value", "light" } });
        EXPECT_EQ(file(name), shell::Json::parse(R"({"theme": "light"})"));
    }
}

class StoreFiles : public ::testing::Test {
protected:
    std::shared_ptr<shell::Store> open(std::string const& name)
    {
        auto store = m_stores.get(name);
        EXPECT_TRUE(store.has_value()) << store.error();
        return store.value_or(nullptr);
    }

    DataHome m_home;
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
                store->set(fmt::format("k{}-{}", t, i), i);
                if (!store->save())
                    ++failures;
            }
        });
    }
    workers.clear();
    EXPECT_EQ(failures, 0);

    auto saved = shell::Json::parse(read_text(m_home.folder() / "settings.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.size(), std::size_t(threads * per_thread));
    EXPECT_EQ(saved, store->document());
    EXPECT_EQ(folder_entries(m_home.folder()), std::vector<std::string> { "settings.json" });
}

TEST_F(StoreFiles, ASaveReplacesTheFileWholeAndAFailedOneKeepsTheOld)
{
    auto store = open("settings.json");
    store->set("a", 1);
    ASSERT_TRUE(store->save().has_value());

    // A second name for the old file: an in-place rewrite would change it too.
    auto const path = m_home.folder() / "settings.json";
    fs::create_hard_link(path, m_home.root() / "old.json");
    store->set("b", 2);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(shell::Json::parse(read_text(m_home.root() / "old.json")), shell::Json::parse(R"({"a": 1})"));
    EXPECT_EQ(shell::Json::parse(read_text(path)), shell::Json::parse(R"({"a": 1, "b": 2})"));

    // A file that cannot be replaced: the save fails and leaves no temporary file.
    auto blocked = open("blocked.json");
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
    fs::create_directories(m_home.folder() / "prompts.json");
    auto failed = m_stores.get("prompts.json");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "failed to read prompts.json: Is a directory");
    EXPECT_EQ(m_stores.find("prompts.json"), nullptr);

    fs::remove(m_home.folder() / "prompts.json");
    write_text(m_home.folder() / "prompts.json", R"({"prompts": []})");
    auto opened = open("prompts.json");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->get("prompts"), shell::Json::array());
    EXPECT_EQ(m_stores.find("prompts.json"), opened);
}

} // namespace
