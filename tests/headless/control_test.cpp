// The control endpoint: the token, the built-in routes and added ones, and
// the ready line that hands the token out.
#include "support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace headless_test {
namespace {

// The whole line has to match: regex_match anchors both ends, and the two groups capture the port
// and a token of exactly 32 lowercase hex digits. Those are then compared with what the running
// instance reports about itself, so a line that is well formed but stale would still fail.
TEST(HeadlessControl, ReadyLineNamesTheBridgeAndItsToken)
{
    FakeHost host;
    Running running(host);
    std::smatch match;
    std::regex pattern(R"(^bridge http://127\.0\.0\.1:(\d+)/ token=([0-9a-f]{32})$)");
    ASSERT_TRUE(std::regex_match(running.ready_line(), match, pattern)) << running.ready_line();
    EXPECT_EQ(std::stoi(match[1]), running.port());
    EXPECT_EQ(match[2], running.token());
    EXPECT_EQ(running.backend().origin(), running.origin());

    // A second instance, alive beside the first, shows that the token is made per instance and is
    // not a constant.
    FakeHost other_host;
    Running other(other_host);
    EXPECT_NE(other.token(), running.token());
}

TEST(HeadlessControl, RefusesRequestsWithoutTheToken)
{
    FakeHost host;
    Running running(host);
    std::string upper = running.token();
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each row misses the right header in one way: absent, no token, a wrong one, one character
    // too long, one too short, the wrong letter case, another scheme, another header. The longer
    // and shorter ones would pass if only a prefix or suffix were compared.
    std::vector<std::vector<std::pair<std::string, std::string>>> refused {
        {},
        { { "Authorization", "Bearer" } },
        { { "Authorization", "Bearer wrong" } },
        { { "Authorization", "Bearer " + running.token() + "0" } },
        { { "Authorization", "Bearer " + running.token().substr(1) } },
        { { "Authorization", "Bearer " + upper } },
        { { "Authorization", "Basic " + running.token() } },
        { { "X-Token", running.token() } },
    };
    // The unknown route must answer 401 as well, not 404: the token is checked before the route is
    // looked up, so a caller without it cannot learn which routes exist.
    for (std::string route : { "windows", "log", "no-such-route" }) {
        for (std::size_t i = 0; i < refused.size(); ++i) {
            SCOPED_TRACE(route + " #" + std::to_string(i));
            auto reply = fetch(running.port(), "GET", "/__control/" + route, refused[i]);
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
        }
    }
    // The body is valid and names a real window, so with a token it would deliver a CloseRequested
    // event. The empty event list below therefore shows that the refusal came before any effect.
    auto post = fetch(running.port(), "POST", "/__control/window-event", {},
        R"({"label":"keep","event":"close-requested"})");
    EXPECT_EQ(post.status, 401);
    EXPECT_TRUE(host.events().empty());

    // The scheme name may be in any letter case and followed by more than one space. Only the
    // token is compared exactly, as the upper-case row above shows.
    auto granted = fetch(running.port(), "GET", "/__control/windows",
        { { "Authorization", "bearer  " + running.token() } });
    EXPECT_EQ(granted.status, 200);
}

TEST(HeadlessControl, ShowsTheRecordsAndTheCallLog)
{
    FakeHost host;
    Running running(host);
    // Backend calls belong on the main thread, so show goes through on_main. Its return value is
    // passed back and must be true before the records are read.
    ASSERT_TRUE(running.on_main([&] { return running.backend().show("prompt"); }));

    auto windows = control(running, "GET", "windows");
    EXPECT_EQ(windows.status, 200);
    EXPECT_EQ(windows.header("content-type"), "application/json");
    auto records = Json::parse(windows.body);
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(records["prompt"]["visible"], true);
    EXPECT_EQ(records["main"]["focused"], true);
    EXPECT_EQ(records["keep"]["url"], "index.html");
    EXPECT_TRUE(records["main"]["id"].is_number_unsigned());

    auto log = Json::parse(control(running, "GET", "log").body);
    // Three windows created at startup and the show above make four entries. This is an ASSERT
    // because log[3] is read below.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (Json { { "op", "create_window" }, { "label", "main" }, { "url", "index.html" }, { "visible", true } }));
    EXPECT_EQ(log[3], (Json { { "op", "show" }, { "label", "prompt" } }));
}

struct WindowEventCase {
    char const* name;
    std::string label;
    std::string event;
    // What the reply to the request must say, which is known only once the core has decided about
    // the event.
    bool prevented;
    // Whether the window still has a record afterwards.
    bool remains;
    // Compared in order, so Blurred for the old window must come before Focused for the new one.
    std::vector<std::pair<std::string, shell::WindowEventKind>> delivered;
};

TEST(HeadlessControl, WindowEventsReachTheCoreAndTheRecords)
{
    using Kind = shell::WindowEventKind;
    // The host prevents closing "keep", so that window gets CloseRequested and nothing more, while
    // "prompt" goes on to Destroyed and loses its record. "main" has the focus at the start, which
    // is why focusing "keep" delivers two events.
    std::vector<WindowEventCase> cases {
        { "close prevented", "keep", "close-requested", true, true, { { "keep", Kind::CloseRequested } } },
        { "close carried out", "prompt", "close-requested", false, false,
            { { "prompt", Kind::CloseRequested }, { "prompt", Kind::Destroyed } } },
        { "focus blurs the focused one", "keep", "focus", false, true,
            { { "main", Kind::Blurred }, { "keep", Kind::Focused } } },
        { "blur", "main", "blur", false, true, { { "main", Kind::Blurred } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case, since the events move the focus and remove windows.
        FakeHost host;
        Running running(host);
        auto reply = control(running, "POST", "window-event", { { "label", c.label }, { "event", c.event } });
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(Json::parse(reply.body), (Json { { "prevented", c.prevented } }));
        // The reply may arrive before all events have been delivered, as with Destroyed after a
        // close. The wait ends at the expected count or above it, and the comparison below then
        // settles kinds and order.
        host.wait_until([&] { return host.events().size() >= c.delivered.size(); });
        std::vector<std::pair<std::string, Kind>> seen;
        for (auto const& e : host.events())
            seen.emplace_back(e.label, e.kind);
        EXPECT_EQ(seen, c.delivered);

        auto records = Json::parse(control(running, "GET", "windows").body);
        EXPECT_EQ(records.contains(c.label), c.remains);
        if (c.event == "focus") {
            EXPECT_EQ(records[c.label]["focused"], true);
            EXPECT_EQ(records["main"]["focused"], false);
        }
        if (c.event == "blur") {
            EXPECT_EQ(records[c.label]["focused"], false);
        }
    }
}

TEST(HeadlessControl, WindowEventsNeedAKnownWindowAndEvent)
{
    FakeHost host;
    Running running(host);
    struct Case {
        Json body;
        int status;
        std::string error;
    };
    // An unknown window is 404, while an unknown event or a body of the wrong shape is 400. The
    // array row shows that a body that is no object gets the same answer as one with a field
    // missing.
    std::vector<Case> cases {
        { { { "label", "ghost" }, { "event", "focus" } }, 404, "window not found: ghost" },
        { { { "label", "main" }, { "event", "explode" } }, 400, "unknown window event: explode" },
        { { { "label", "main" } }, 400, "expected {\"label\": string, \"event\": string}" },
        { Json::array(), 400, "expected {\"label\": string, \"event\": string}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto reply = control(running, "POST", "window-event", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(Json::parse(reply.body), (Json { { "error", c.error } }));
    }
    // Sent with fetch and a handwritten header, because control takes a Json value and could not
    // send text that does not parse.
    auto not_json = fetch(running.port(), "POST", "/__control/window-event",
        { { "Authorization", "Bearer " + running.token() } }, "{nope");
    EXPECT_EQ(not_json.status, 400);
    EXPECT_TRUE(host.events().empty());
}

TEST(HeadlessControl, InvokeCallsAsOurOwnPageInThatWindow)
{
    FakeHost host;
    Running running(host);

    // The id comes back unchanged, and the call counts as local with the bridge's own origin as
    // its URL.
    auto numbered = control(running, "POST", "invoke", { { "label", "main" }, { "id", 42 }, { "cmd", "origin" } });
    EXPECT_EQ(numbered.status, 200);
    EXPECT_EQ(Json::parse(numbered.body),
        (Json { { "id", 42 }, { "ok", { { "local", true }, { "url", running.origin() } } } }));

    // Without an id in the message the reply still carries a number.
    auto later = Json::parse(control(running, "POST", "invoke", { { "label", "prompt" }, { "cmd", "later" } }).body);
    EXPECT_TRUE(later["id"].is_number());
    EXPECT_EQ(later["ok"], "later");

    auto refused = Json::parse(control(running, "POST", "invoke", { { "label", "main" }, { "cmd", "nope" } }).body);
    EXPECT_EQ(refused["err"], "Command nope not found");

    // An unknown label is not refused here: the call reaches the core, but no longer counts as
    // local.
    auto ghost = Json::parse(control(running, "POST", "invoke", { { "label", "ghost" }, { "cmd", "origin" } }).body);
    EXPECT_EQ(ghost["ok"]["local"], false);

    // The refused command and the ghost's call count too, since both reached the host. Index 1 is
    // the call made for "prompt".
    auto calls = host.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].window_label, "prompt");
    EXPECT_EQ(calls[1].webview_label, "prompt");

    // Without a cmd the call stops before the host, yet the error still carries id 3 so the caller
    // can match it.
    auto malformed = control(running, "POST", "invoke", { { "label", "main" }, { "id", 3 }, { "args", {} } });
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(Json::parse(malformed.body),
        (Json { { "id", 3 }, { "err", "invalid message: `cmd` must be a non-empty string" } }));
    EXPECT_EQ(control(running, "POST", "invoke", { { "cmd", "echo" } }).status, 400);
    EXPECT_EQ(host.calls().size(), 4u);
}

TEST(HeadlessControl, AddedRoutesRunOnTheMainThread)
{
    FakeHost host;
    Running running(host);
    auto& backend = running.backend();
    backend.add_control_route("POST", "tray-click", [&](shell::headless::ControlRequest const& request,
                                                        shell::headless::ControlReply reply) {
        reply({ 200, Json { { "item", request.body["item"] }, { "main", backend.is_main_thread() } } });
    });
    // This handler lets its reply go without calling it. The caller must get a 500 then, not wait
    // for an answer that never comes.
    backend.add_control_route("POST", "silent", [](auto const&, shell::headless::ControlReply) {});

    auto clicked = control(running, "POST", "tray-click", { { "item", "quit" } });
    EXPECT_EQ(clicked.status, 200);
    EXPECT_EQ(Json::parse(clicked.body), (Json { { "item", "quit" }, { "main", true } }));

    auto silent = control(running, "POST", "silent");
    EXPECT_EQ(silent.status, 500);
    EXPECT_EQ(Json::parse(silent.body), (Json { { "error", "the control route gave no answer" } }));

    // A known name with the wrong method is 405, an unknown name 404.
    EXPECT_EQ(control(running, "GET", "tray-click").status, 405);
    EXPECT_EQ(control(running, "GET", "nothing-here").status, 404);
}

} // namespace
} // namespace headless_test
