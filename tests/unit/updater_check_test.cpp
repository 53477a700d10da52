/*
 * Tests the update check from its parsers up to the background loop. Version, date and release
 * rules are checked on plain text; most of the rest runs the program on the fake backend, with its
 * store files in a private folder and a loopback server in the place of the update service. A
 * check asks that server, then stores or clears the found update, changes the tray and sends an
 * event, and the tests look in all these places. A reply has to be queued before the check that is
 * to receive it. The loop runs on a virtual clock, so days of waiting take no time.
 */
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/provider_double.hpp"

#include <app/dispatcher.hpp>
#include <tray/tray.hpp>
#include <shell/services/store.hpp>
#include <updater/background.hpp>
#include <updater/release.hpp>
#include <updater/update_check.hpp>
#include <updater/update_state.hpp>
#include <updater/version.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;
using morvantix::UpdateInfo;
using test_support::ProviderDouble;
using test_support::ScriptedReply;
using Clock = std::chrono::system_clock;

// Times in these tests are plain milliseconds since 1970, the unit LAST_CHECK_TIME is stored in.
Clock::time_point at_millis(std::int64_t ms)
{
    return Clock::time_point(std::chrono::milliseconds(ms));
}

TEST(UpdateVersion, SemVerRule)
{
    struct Case {
        char const* text;
        bool valid;
    };
    // Three numbers without leading zeros are required, and a prerelease or build part, once
    // begun, may not have an empty identifier. 99999999999999999999 is above the 64-bit range and
    // is refused, not wrapped.
    Case const cases[] {
        { "2.0.0", true }, { "2.1.0-beta.3", true }, { "1.0.0-alpha+build.7", true }, { "10.20.30", true },
        { "v2.0.0", false }, { "2.0", false }, { "2.0.0.1", false }, { "02.0.0", false }, { "2.0.0-", false },
        { "2.0.0-beta..1", false }, { "2.0.0-01", false }, { "2.0.0/../x", false }, { "..", false }, { "", false },
        { "2.0.0-a/b", false }, { "2.0.0+", false }, { " 2.0.0", false }, { "99999999999999999999.0.0", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::parse_semver(c.text).has_value(), c.valid) << c.text;
    // Valid by the grammar; only its length, 76 characters, gets it refused.
    EXPECT_FALSE(morvantix::parse_semver("1.0.0-" + std::string(70, 'a')));
}

TEST(UpdateVersion, Precedence)
{
    struct Case {
        char const* offered;
        char const* running;
        bool higher;
    };
    // Numeric identifiers compare as numbers, so beta.10 is above beta.9, and they rank below
    // words, so 1 is below beta. A prerelease comes before its release, a longer one after its own
    // prefix, and build parts do not count. Text that is no version is not higher.
    Case const cases[] {
        { "2.1.0", "2.0.0", true }, { "2.0.0", "2.0.0", false }, { "1.9.9", "2.0.0", false },
        { "2.1.0-beta.3", "2.0.0", true }, { "2.1.0", "2.1.0-beta.3", true }, { "2.1.0-beta.3", "2.1.0", false },
        { "2.1.0-beta.10", "2.1.0-beta.9", true }, { "2.1.0-beta", "2.1.0-alpha", true },
        { "2.1.0-beta.1", "2.1.0-beta", true }, { "2.1.0-1", "2.1.0-beta", false }, { "2.0.0+b2", "2.0.0+b1", false },
        { "not a version", "2.0.0", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::is_higher_version(c.offered, c.running), c.higher) << c.offered << " vs " << c.running;
}

TEST(UpdateRelease, DateText)
{
    struct Case {
        char const* rfc3339;
        char const* text; // null: refused
    };
    // The hour loses its leading zero and the fraction its trailing ones, but one digit stays:
    // 09:05:07.250 becomes 9:05:07.25, and no fraction becomes .0. Digits past the ninth are cut,
    // and the offset gains seconds. The time is not converted to UTC. 2024 is a leap year, 2025 is
    // not.
    Case const cases[] {
        { "2025-06-01T12:00:00Z", "2025-06-01 12:00:00.0 +00:00:00" },
        { "2025-06-01T09:05:07.250Z", "2025-06-01 9:05:07.25 +00:00:00" },
        { "2025-06-01T23:59:59.123456789123+02:00", "2025-06-01 23:59:59.123456789 +02:00:00" },
        { "2025-06-01T00:00:00.000-05:30", "2025-06-01 0:00:00.0 -05:30:00" },
        { "2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00" },
        { "2025-02-29T12:00:00Z", nullptr }, { "2025-06-01", nullptr }, { "2025-06-01T12:00:00", nullptr },
        { "2025-13-01T12:00:00Z", nullptr }, { "2025-06-01T12:00:00.Z", nullptr }, { "yesterday", nullptr },
    };
    for (auto const& c : cases) {
        auto text = morvantix::date_text(c.rfc3339);
        if (c.text)
            EXPECT_EQ(text.value_or("<refused>"), c.text) << c.rfc3339;
        else
            EXPECT_FALSE(text) << c.rfc3339;
    }
}

TEST(UpdateRelease, Description)
{
    auto const loopback = shell::InsecureTransport::LoopbackAllowed;
    auto const release = shell::InsecureTransport::Refused;
    struct Case {
        char const* json;
        shell::InsecureTransport transport;
        char const* error; // part of the error, null when accepted
    };
    // Plain http passes only when the caller allows loopback and the host is a loopback address;
    // either one alone is not enough. Notes and pub_date may be null or missing, version and
    // signature may not be missing.
    Case const cases[] {
        { R"({"version":"2.1.0","notes":null,"pub_date":null,"url":"https://x.test/p.tar.gz","signature":"c2ln"})", release, nullptr },
        { R"({"version":"2.1.0","url":"http://127.0.0.1:9/p.tar.gz","signature":"c2ln"})", loopback, nullptr },
        { R"({"version":"2.1.0","url":"http://127.0.0.1:9/p.tar.gz","signature":"c2ln"})", release, "does not use https" },
        { R"({"version":"2.1.0","url":"http://x.test/p.tar.gz","signature":"c2ln"})", loopback, "does not use https" },
        { R"({"version":"2.1.0","url":"ftp://x.test/p","signature":"c2ln"})", loopback, "does not use https" },
        { R"({"version":"../../evil","url":"https://x.test/p","signature":"c2ln"})", release, "not a SemVer" },
        { R"({"version":"v2.1.0","url":"https://x.test/p","signature":"c2ln"})", release, "not a SemVer" },
        { R"({"version":2,"url":"https://x.test/p","signature":"c2ln"})", release, "\"version\" is not a text" },
        { R"({"url":"https://x.test/p","signature":"c2ln"})", release, "\"version\" is missing" },
        { R"({"version":"2.1.0","url":"https://x.test/p"})", release, "\"signature\" is missing" },
        { R"({"version":"2.1.0","url":"https://x.test/p","signature":"%%%"})", release, "not Base64" },
        { R"({"version":"2.1.0","pub_date":"soon","url":"https://x.test/p","signature":"c2ln"})", release, "RFC 3339" },
        { R"([1,2])", release, "not a JSON object" },
        { R"({"version":)", release, "not a JSON object" },
    };
    for (auto const& c : cases) {
        auto parsed = morvantix::parse_release(c.json, c.transport);
        if (!c.error) {
            EXPECT_TRUE(parsed) << c.json << ": " << parsed.error();
            continue;
        }
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
}

TEST(UpdateState, RecordShapes)
{
    struct Case {
        char const* json;
        std::optional<UpdateInfo> info;
    };
    // Only version is required. Null and a missing key both read as absent, unknown keys are
    // skipped, and a wrong type in one field drops the whole record.
    Case const cases[] {
        { R"({"version":"1.4.0"})", UpdateInfo { "1.4.0", {}, {}, {} } },
        { R"({"version":"1.4.0","body":"n","date":null,"channel":"beta","extra":1})", UpdateInfo { "1.4.0", "n", {}, "beta" } },
        { R"({"version":1})", std::nullopt },
        { R"({"body":"n"})", std::nullopt },
        { R"({"version":"1.4.0","channel":true})", std::nullopt },
        { R"({"version":"1.4.0","date":{}})", std::nullopt },
        { R"("1.4.0")", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::update_info_from_json(shell::Json::parse(c.json)), c.info) << c.json;
    // Absent fields are written as null, not left out, and the keys keep this order, since the
    // text is compared as a whole.
    EXPECT_EQ(morvantix::update_info_json(UpdateInfo { "2.1.0", {}, "d", "stable" }).dump(),
        R"({"version":"2.1.0","body":null,"date":"d","channel":"stable"})");
}

// The program on the fake backend with its store service, in a private data
// folder, its maker origin on a loopback server.
struct UpdaterHarness {
    // Members are built in this order and destroyed in reverse: the folder, the server and the
    // variable with its origin must be there before the program starts, and outlive it.
    test_support::DataHome home { "morvantix-updater-" };
    ProviderDouble server;
    test_support::ScopedEnv origin { "MORVANTIX_TEST_MAKER_ORIGIN", server.origin() };
    test_support::Harness h { [](shell::Builder& builder) {
        builder.service(std::make_unique<shell::StoreService>()).invoke_handler(morvantix::invoke_handler);
    } };

    std::shared_ptr<shell::Store> store(char const* name)
    {
        return h.app().state<shell::Stores>()->get(name).value();
    }
    void set(char const* file, char const* key, shell::Json value)
    {
        store(file)->set(key, std::move(value));
        ASSERT_TRUE(store(file)->save());
    }
    std::optional<shell::Json> get(char const* file, char const* key) { return store(file)->get(key); }
};

TEST(UpdateState, TimeUntilNextCheck)
{
    UpdaterHarness u;
    std::int64_t const now = 1'750'000'000'000;
    struct Case {
        char const* stored; // JSON text, null: key missing
        std::optional<std::uint64_t> remaining;
    };
    auto text = [](std::int64_t v) { return std::to_string(v); };
    // Row i of this list goes with entry i of the next. A day is 86,400,000 ms: a check 3,600,005
    // ms ago leaves 82,799,995, one 86,399,999 ms ago leaves 1, and after a full day nothing is
    // left, so a check is due. A time in the future or a value that is no integer also makes a
    // check due instead of holding it back. So does the smallest 64-bit number, which would
    // overflow if subtracted from now.
    std::string const cases_text[] {
        text(now - 86'400'000), text(now - 86'399'999), text(now), text(now + 3'600'000),
        text(now - 3'600'000 - 5), "1.5e12", "1750000000000.0", "\"1750000000000\"", "99999999999999999999",
        "-9223372036854775808", "true",
    };
    std::optional<std::uint64_t> const expected[] {
        std::nullopt, 1, 86'400'000, std::nullopt, 82'799'995, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt,
    };
    EXPECT_EQ(morvantix::time_until_next_check(u.h.app(), at_millis(now)), std::nullopt) << "no key";
    for (std::size_t i = 0; i < std::size(cases_text); ++i) {
        u.set("update-state.json", "LAST_CHECK_TIME", shell::Json::parse(cases_text[i]));
        EXPECT_EQ(morvantix::time_until_next_check(u.h.app(), at_millis(now)), expected[i]) << cases_text[i];
    }
    // A clock before 1970 counts as 0, so any positive time stored is in the future.
    u.set("update-state.json", "LAST_CHECK_TIME", 5);
    EXPECT_EQ(morvantix::time_until_next_check(u.h.app(), at_millis(-1000)), std::nullopt);
    // The same clamp applies when storing: -1000 is written as 0.
    ASSERT_TRUE(morvantix::set_last_check_time(u.h.app(), at_millis(-1000)));
    EXPECT_EQ(u.get("update-state.json", "LAST_CHECK_TIME"), shell::Json(0));
}

TEST(UpdateState, IsNewUpdate)
{
    UpdaterHarness u;
    EXPECT_TRUE(morvantix::is_new_update(u.h.app(), "1.4.0", "stable")) << "no store file";
    struct Case {
        char const* stored;
        char const* version;
        char const* channel;
        bool fresh;
    };
    // A find is old only if version and channel both equal the stored ones, byte for byte. The
    // body does not matter, a null channel does not match a named one, and an unreadable record
    // counts as none.
    Case const cases[] {
        { R"({"version":"1.4.0","body":"old","channel":"stable"})", "1.4.0", "stable", false },
        { R"({"version":"1.4.0","channel":null})", "1.4.0", "stable", true },
        { R"({"version":"1.4.0","channel":"stable"})", "1.4.0", "beta", true },
        { R"({"version":"v1.4.0","channel":"stable"})", "1.4.0", "stable", true },
        { R"({"version":"1.4.0-RC","channel":"stable"})", "1.4.0-rc", "stable", true },
        { R"({"version":7})", "1.4.0", "stable", true },
    };
    for (auto const& c : cases) {
        u.set("update-state.json", "AVAILABLE_UPDATE", shell::Json::parse(c.stored));
        EXPECT_EQ(morvantix::is_new_update(u.h.app(), c.version, c.channel), c.fresh) << c.stored;
    }
}

TEST(UpdateState, GetAvailableUpdateAndBetaSetting)
{
    UpdaterHarness u;
    EXPECT_EQ(u.h.call("main", "get_available_update").value, shell::Json(nullptr));
    u.set("update-state.json", "AVAILABLE_UPDATE", shell::Json::parse(R"({"version":"2.1.0"})"));
    EXPECT_EQ(u.h.call("main", "get_available_update").value.dump(),
        R"({"version":"2.1.0","body":null,"date":null,"channel":null})");
    // A record that cannot be read is reported as no update, not as an error.
    u.set("update-state.json", "AVAILABLE_UPDATE", shell::Json::parse(R"({"version":2})"));
    EXPECT_EQ(u.h.call("main", "get_available_update").value, shell::Json(nullptr));

    // Only the JSON value true turns the channel on; the text "true" and the number 1 do not.
    for (auto [value, beta] : std::initializer_list<std::pair<char const*, bool>> {
             { "true", true }, { "false", false }, { "\"true\"", false }, { "1", false }, { "null", false } }) {
        u.set("settings.json", "BETA_CHANNEL_ENABLED", shell::Json::parse(value));
        EXPECT_EQ(morvantix::is_beta_channel_enabled(u.h.app()), beta) << value;
    }
}

std::string release_json(std::string const& version, char const* date = "2025-06-01T12:00:00Z")
{
    shell::Json json = shell::Json::object();
    json["version"] = version;
    json["notes"] = "Notes";
    // A null date stands for a release without one; the reply then has a null date too.
    json["pub_date"] = date ? shell::Json(date) : shell::Json(nullptr);
    json["url"] = "http://127.0.0.1:1/package.tar.gz";
    json["signature"] = "c2ln";
    return json.dump();
}

TEST(UpdateCheck, ChannelAndHeader)
{
    UpdaterHarness u;
    struct Case {
        shell::Json override_value;
        char const* beta_setting; // null: no settings file
        char const* channel;
    };
    // An override that is given decides alone, even against the beta setting, and only the exact
    // text beta selects beta. A null override falls back to the setting, and without that to
    // stable.
    Case const cases[] {
        { "beta", nullptr, "beta" }, { "stable", "true", "stable" }, { "Beta", nullptr, "stable" },
        { "", nullptr, "stable" }, { "nightly", nullptr, "stable" }, { nullptr, "true", "beta" },
        { nullptr, "\"true\"", "stable" }, { nullptr, nullptr, "stable" },
    };
    std::size_t requests = 0;
    for (auto const& c : cases) {
        if (c.beta_setting)
            u.set("settings.json", "BETA_CHANNEL_ENABLED", shell::Json::parse(c.beta_setting));
        else
            u.store("settings.json")->remove("BETA_CHANNEL_ENABLED");
        u.server.queue(ScriptedReply::document(204, ""));
        auto out = test_support::capture([&] {
            auto reply = u.h.call("main", "check_for_updates", { { "channelOverride", c.override_value } });
            EXPECT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value, shell::Json(nullptr));
        });
        // Counts over all rows, so the request read next is the one this row caused.
        ASSERT_TRUE(u.server.wait_for_requests(++requests));
        auto request = u.server.requests().back();
        EXPECT_EQ(request.header("X-Channel").value_or(""), c.channel) << c.override_value;
        EXPECT_EQ(request.path,
            "/api/update?target=linux&arch=" + std::string(morvantix::k_update_arch) + "&current_version=2.0.0");
        EXPECT_NE(out.out.find(std::string("Checking for updates on ") + c.channel + " channel (silent: false)"),
            std::string::npos) << out.out;
    }
    // No reply is queued, as the argument is refused before a check would start.
    auto refused = u.h.call("main", "check_for_updates", { { "allowDowngrades", "yes" } });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "invalid args `allowDowngrades` for command `check_for_updates`: invalid type: string \"yes\", expected a boolean");
}

// The request above asks with the build target's name; on a 64-bit PC that is "x86_64".
TEST(UpdateCheck, ArchitectureIsTheBuildTargets)
{
#if defined(__x86_64__)
    EXPECT_EQ(morvantix::k_update_arch, "x86_64");
#else
    GTEST_SKIP() << "the name is pinned for x86_64 builds";
#endif
}

TEST(UpdateCheck, OutcomesInStoreTrayAndEvents)
{
    UpdaterHarness u;
    u.h.create_window("main");
    for (char const* event : { "update-available", "update-cleared" })
        ASSERT_TRUE(u.h.call("main", "plugin:event|listen", { { "event", event } }).ok);
    // The tray starts with an empty menu and the version state is added by hand; the check then
    // has both to update.
    u.h.app().manage(std::make_shared<morvantix::TrayUpdateVersion>());
    ASSERT_TRUE(u.h.app().create_tray(shell::TrayIcon { "main" }, {}));
    // The update entry is first when there is one, so the first entry shows whether an update is
    // offered. An empty menu gives an empty text, as front() needs an entry.
    auto first_item = [&] {
        auto const& menu = u.h.backend().trays().at("main").menu;
        return menu.empty() ? std::string() : menu.front().id + ": " + menu.front().text;
    };
    // Taken before any check, so the stored time can be tested as not earlier.
    auto now = Clock::now();

    // A found update: stored, in the tray, announced; the same find again is not new.
    for (bool expect_new : { true, false }) {
        u.server.queue(ScriptedReply::document(200, release_json("2.1.0")));
        u.h.backend().pushes.clear();
        auto out = test_support::capture([&] {
            auto reply = u.h.call("main", "check_for_updates");
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value.dump(),
                R"({"version":"2.1.0","body":"Notes","date":"2025-06-01 12:00:00.0 +00:00:00","channel":"stable"})");
        });
        EXPECT_NE(out.out.find("Found update: 2.1.0 (current date: Some(\"2025-06-01 12:00:00.0 +00:00:00\"))"),
            std::string::npos) << out.out;
        EXPECT_EQ(u.get("update-state.json", "AVAILABLE_UPDATE")->at("version"), "2.1.0");
        EXPECT_EQ(first_item(), "install_update: \xf0\x9f\x8e\x81 Update to v2.1.0");
        u.h.backend().pump();
        ASSERT_EQ(u.h.backend().pushes.size(), 1u);
        auto push = shell::Json::parse(u.h.backend().pushes.front().second);
        EXPECT_EQ(push.at("event"), "update-available");
        // isNew compares with the record from before this check, so it has to be worked out before
        // the record is overwritten; done after, it would be false even for the first find.
        EXPECT_EQ(push.at("payload").at("isNew"), expect_new);
    }
    auto last = u.get("update-state.json", "LAST_CHECK_TIME")->get<std::int64_t>();
    EXPECT_GE(last, morvantix::unix_millis(now));

    // A failed check changes nothing and announces nothing.
    for (auto reply : { ScriptedReply::document(500, "down"), ScriptedReply::document(200, "{not json") }) {
        // One reply fails by its status, the other by its body. The old time staying means that a
        // failed check is not counted as done.
        u.server.queue(reply);
        u.h.backend().pushes.clear();
        auto failed = u.h.call("main", "check_for_updates");
        EXPECT_FALSE(failed.ok);
        EXPECT_TRUE(failed.value.get<std::string>().starts_with("Update check failed: ")) << failed.value;
        EXPECT_EQ(u.get("update-state.json", "LAST_CHECK_TIME")->get<std::int64_t>(), last);
        EXPECT_TRUE(u.get("update-state.json", "AVAILABLE_UPDATE"));
        u.h.backend().pump();
        EXPECT_TRUE(u.h.backend().pushes.empty());
    }

    // The running version without downgrades is no update; with them it is.
    u.server.queue(ScriptedReply::document(200, release_json("2.0.0", nullptr)));
    // Equal versions: the stored find of 2.1.0 is cleared as well, since the server no longer
    // offers anything higher.
    EXPECT_EQ(u.h.call("main", "check_for_updates").value, shell::Json(nullptr));
    EXPECT_FALSE(u.get("update-state.json", "AVAILABLE_UPDATE"));
    // 14 is the length of the id install_update, so the text after it is left out of the
    // comparison.
    EXPECT_NE(first_item().substr(0, 14), "install_update");
    u.server.queue(ScriptedReply::document(200, release_json("1.9.0", nullptr)));
    // 1.9.0 is below the running 2.0.0, and is taken because downgrades are allowed.
    auto lower = u.h.call("main", "check_for_updates", { { "allowDowngrades", true }, { "channelOverride", "beta" } });
    EXPECT_EQ(lower.value.dump(), R"({"version":"1.9.0","body":"Notes","date":null,"channel":"beta"})");

    // No package: cleared everywhere.
    u.server.queue(ScriptedReply::document(204, ""));
    u.h.backend().pushes.clear();
    EXPECT_EQ(u.h.call("main", "check_for_updates").value, shell::Json(nullptr));
    EXPECT_FALSE(u.get("update-state.json", "AVAILABLE_UPDATE"));
    u.h.backend().pump();
    ASSERT_EQ(u.h.backend().pushes.size(), 1u);
    EXPECT_EQ(shell::Json::parse(u.h.backend().pushes.front().second).at("event"), "update-cleared");

    // set_update_available sets and clears the tray item only.
    EXPECT_TRUE(u.h.call("main", "set_update_available", { { "version", "3.0.0" } }).ok);
    EXPECT_EQ(first_item(), "install_update: \xf0\x9f\x8e\x81 Update to v3.0.0");
    // Called without a version, it takes the entry away.
    EXPECT_TRUE(u.h.call("main", "set_update_available").ok);
    EXPECT_NE(first_item().substr(0, 14), "install_update");
}

// A virtual clock: sleeps advance the time and are recorded; the loop ends
// (by an exception) once the script of sleeps is used up.
struct VirtualClock {
    std::int64_t now_ms;
    std::vector<std::int64_t> sleeps;
    // Number of sleeps allowed; the last one is recorded before the exception, so it is part of
    // the expected list.
    std::size_t limit;
    struct Done { };

    // Both functions refer to this object, which has to outlive the loop and stay in place.
    morvantix::LoopClock clock()
    {
        return morvantix::LoopClock {
            [this] { return at_millis(now_ms); },
            [this](std::chrono::milliseconds wait) {
                sleeps.push_back(wait.count());
                now_ms += wait.count();
                if (sleeps.size() >= limit)
                    throw Done {};
            },
        };
    }
};

TEST(BackgroundUpdateLoop, Schedule)
{
    std::int64_t const start = 1'750'000'000'000;
    struct Case {
        char const* name;
        std::optional<std::int64_t> last_offset; // LAST_CHECK_TIME relative to start + 10 s
        bool check_fails;
        std::vector<std::int64_t> sleeps;
        std::size_t checks;
        char const* line;
    };
    // The loop waits 10 s before its first look. With a check 3,600,005 ms earlier, 86,400,000 -
    // 3,600,005 = 82,799,995 ms are left; after that sleep it checks once and then sleeps a day,
    // where the script ends. Without a usable time it checks at once, and again a day later. The
    // log cuts to whole seconds, so 999 ms reads 0s. A failed check is not retried early: the next
    // sleep is a full day.
    Case const cases[] {
        { "first run", std::nullopt, false, { 10'000, 86'400'000, 86'400'000 }, 2, "Starting background update checker (interval: 86400s)" },
        { "an hour ago", -3'600'005, false, { 10'000, 82'799'995, 86'400'000 }, 1, "Next check in 82799s" },
        { "999 ms left", -86'399'001, false, { 10'000, 999, 86'400'000 }, 1, "Next check in 0s" },
        { "in the future", 3'600'000, false, { 10'000, 86'400'000, 86'400'000 }, 2, nullptr },
        { "exactly a day", -86'400'000, false, { 10'000, 86'400'000, 86'400'000 }, 2, nullptr },
        { "failing", std::nullopt, true, { 10'000, 86'400'000, 86'400'000 }, 2, nullptr },
    };
    for (auto const& c : cases) {
        // A new program for each row, as the last check time of one would change the schedule of
        // the next.
        UpdaterHarness u;
        // The loop first compares at start + 10 s, so the offset is taken from there and the rows
        // are exact to the millisecond.
        if (c.last_offset)
            u.set("update-state.json", "LAST_CHECK_TIME", start + 10'000 + *c.last_offset);
        VirtualClock clock { start, {}, c.sleeps.size() };
        std::size_t checks = 0;
        auto out = test_support::capture([&] {
            try {
                morvantix::background_update_loop(u.h.app(), clock.clock(), [&]() -> std::expected<std::optional<UpdateInfo>, std::string> {
                    ++checks;
                    if (c.check_fails)
                        return std::unexpected(std::string("Update check failed: offline"));
                    // A check that works stores its own time, taken from the virtual clock here so
                    // that it fits the loop's.
                    EXPECT_TRUE(morvantix::set_last_check_time(u.h.app(), at_millis(clock.now_ms)));
                    return std::optional<UpdateInfo> {};
                });
            } catch (VirtualClock::Done) {
            }
        });
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
        EXPECT_EQ(checks, c.checks) << c.name;
        if (c.line) {
            EXPECT_NE(out.out.find(c.line), std::string::npos) << c.name << ": " << out.out;
        }
        if (c.check_fails) {
            // The loop logs the error and goes on: two checks were made in this row.
            EXPECT_NE(out.err.find("Background update check failed: Update check failed: offline"), std::string::npos) << out.err;
        }
    }
}

} // namespace
