// The page protocol over the bridge's WebSocket: handshake, calls and
// replies, framing rules, the Origin rule, who counts as our page, and pushes.
#include "support.hpp"

#include <gtest/gtest.h>

namespace headless_test {
namespace {

// Plays the part of a page on the bridge's WebSocket and checks both what comes back on the wire
// and what the core was told. Each test starts its own FakeHost and Running, then connects with
// WsClient, which performs the upgrade in its constructor. A call travels as a JSON text frame to
// the host and its answer returns under the same id; pushes go the other way, posted to the
// backend's main thread. Where something must not arrive, the tests read a later answer or push
// that would have come after it, or read until the server closes. Page resets are reported after
// the close, so they are awaited with wait_until().
TEST(HeadlessBridge, HandshakeAnswersTheAcceptKey)
{
    FakeHost host;
    Running running(host);
    // The sample key and answer of RFC 6455 section 1.3.
    WsClient ws(running, "main", running.origin(), "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(ws.handshake().status, 101);
    EXPECT_EQ(ws.handshake().header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(ws.handshake().header("upgrade"), "websocket");
}

struct BadUpgrade {
    char const* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string target;
    int status;
};

// Refused upgrades are answered as ordinary HTTP, so fetch() is enough here. No target carries the
// start token, yet 400 and 426 are expected and not the 403 of a missing token: these rules are
// checked first.
TEST(HeadlessBridge, RefusesUpgradesThatBreakTheRules)
{
    std::vector<std::pair<std::string, std::string>> good {
        { "Upgrade", "websocket" },
        { "Connection", "Upgrade" },
        { "Sec-WebSocket-Version", "13" },
    };
    // Works on a copy, so the cases don't add to each other. It can only append, which is why the
    // old version case spells out its whole list: appending would leave two version headers.
    auto with = [&](std::string name, std::string value) {
        auto headers = good;
        headers.emplace_back(std::move(name), std::move(value));
        return headers;
    };
    std::vector<BadUpgrade> cases {
        { "no key", good, "/__bridge?label=main", 400 },
        { "short key", with("Sec-WebSocket-Key", "c2hvcnQ="), "/__bridge?label=main", 400 },
        { "no label", with("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="), "/__bridge", 400 },
        { "empty label", with("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="), "/__bridge?label=", 400 },
        { "old version",
            { { "Upgrade", "websocket" }, { "Connection", "Upgrade" }, { "Sec-WebSocket-Version", "8" },
                { "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==" } },
            "/__bridge?label=main", 426 },
    };
    FakeHost host;
    Running running(host);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = fetch(running.port(), "GET", c.target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        // A refusal over the version has to name the version that the bridge does speak.
        if (c.status == 426) {
            EXPECT_EQ(reply.header("sec-websocket-version"), "13");
        }
    }
}

// The right Origin is only a header any local process can send: the start
// token must come along as the query's `token`.
TEST(HeadlessBridge, AnUpgradeWithoutTheStartTokenIsRefused)
{
    FakeHost host;
    Running running(host);
    // A properly admitted page under the same label. It receives every push below, which proves
    // that the push was really sent while the refused connection got nothing.
    WsClient page(running, "main", running.origin());
    auto const& token = running.token();
    auto wrong = token;
    // Changes only the last character, and always to a different one: a final '0' becomes '1',
    // anything else becomes '0'. The length stays right, so only a comparison of the whole token
    // catches it.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        char const* name;
        std::string target;
    };
    // Besides a wrong value, the cases cover a token that is a prefix of the right one, one that
    // has the right one as its prefix, and a parameter name that differs only in case.
    Case const cases[] {
        { "no token", "/__bridge?label=main" },
        { "an empty token", "/__bridge?label=main&token=" },
        { "a wrong token", "/__bridge?label=main&token=" + wrong },
        { "the token cut short", "/__bridge?label=main&token=" + token.substr(0, token.size() - 1) },
        { "the token and more", "/__bridge?label=main&token=" + token + "0" },
        { "the token under another name", "/__bridge?label=main&Token=" + token },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient refused(running.port(), RawTarget { c.target }, running.origin());
        EXPECT_EQ(refused.handshake().status, 403);
        EXPECT_EQ(refused.handshake().body, "the bridge's start token is required\n");
        // Pushed to the label that the refused connection asked for, so a connection that had been
        // registered before the token check would show up here.
        running.on_main([&] { running.backend().push("main", R"({"event":"secret","payload":1})"); });
        EXPECT_EQ(page.read_json(), Json::parse(R"({"event":"secret","payload":1})"));
        EXPECT_EQ(refused.read_until_closed(), "") << "a connection without the token received something";
    }
    // As the control endpoint takes it, the token does not count either.
    auto bearer = fetch(running.port(), "GET", "/__bridge?label=main",
        { { "Upgrade", "websocket" }, { "Connection", "Upgrade" }, { "Sec-WebSocket-Version", "13" },
            { "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==" }, { "Origin", running.origin() },
            { "Authorization", "Bearer " + token } });
    EXPECT_EQ(bearer.status, 403);

    // The same target form with the right token is admitted, also when the token comes before the
    // label, so the refusals above are not due to how the target is built.
    WsClient given(running.port(), RawTarget { "/__bridge?token=" + token + "&label=main" }, running.origin());
    EXPECT_EQ(given.handshake().status, 101);
}

TEST(HeadlessBridge, CallsReachTheCoreAsTheWindowAndAreAnswered)
{
    FakeHost host;
    Running running(host);
    WsClient ws(running, "main", running.origin());

    ws.send_text(R"({"id":1,"cmd":"echo","args":{"a":[1,"ü"]}})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":1,"ok":{"a":[1,"ü"]}})"));

    // The host answers this one from another thread, so the reply has to find its way back to the
    // connection.
    ws.send_text(R"({"id":2,"cmd":"later"})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":2,"ok":"later"})"));

    ws.send_text(R"({"id":3,"cmd":"nope","args":{}})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":3,"err":"Command nope not found"})"));

    // `bytes` takes the place of `args` and is decoded before the core sees it: "aGk=" arrives as
    // the two bytes "hi".
    ws.send_text(R"({"id":4,"cmd":"echo","bytes":"aGk="})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":4,"ok":{"bytes":"hi"}})"));

    // Of two equal keys the last one wins, so the core gets 2. The call still records where the
    // repetition was, as a JSON pointer: key `k` in element 0 of `list`.
    ws.send_text(R"({"id":5,"cmd":"echo","args":{"list":[{"k":1,"k":2}]}})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":5,"ok":{"list":[{"k":2}]}})"));

    // Calls are recorded in the order sent, so index 1 is the call without args, index 3 the one
    // with bytes and index 4 the one with the repeated key.
    auto calls = host.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].duplicate_keys, std::vector<std::string> { "/list/0/k" });
    EXPECT_EQ(calls[0].command, "echo");
    EXPECT_EQ(calls[0].window_label, "main");
    EXPECT_EQ(calls[0].webview_label, "main");
    EXPECT_EQ(std::get<Json>(calls[1].payload), Json::object()); // no args: an empty object
    EXPECT_TRUE(std::holds_alternative<shell::Bytes>(calls[3].payload));
}

TEST(HeadlessBridge, AssemblesMaskedFragmentsAndAnswersPingsBetweenThem)
{
    FakeHost host;
    Running running(host);
    WsClient ws(running, "main", running.origin());

    // The three pieces join to {"id":7,"cmd":"echo","args":{"x":true}}. Continuation frames have
    // opcode 0, and only the last piece sets the final bit. The ping in between must neither end
    // the message nor become part of it.
    ws.send_frame(0x1, R"({"id":7,)", Fin::No);
    ws.send_frame(0x9, "are you there", Fin::Yes);
    ws.send_frame(0x0, R"("cmd":"echo",)", Fin::No);
    ws.send_frame(0x0, R"("args":{"x":true}})", Fin::Yes);

    // The pong comes first because the ping is complete while the message is still waiting for its
    // remaining pieces. It must carry the ping's payload back.
    auto pong = ws.read_frame();
    EXPECT_EQ(pong.opcode, 0xa);
    EXPECT_EQ(pong.payload, "are you there");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":7,"ok":{"x":true}})"));

    // Both longer length forms, each way.
    for (std::size_t size : { std::size_t { 300 }, std::size_t { 70000 } }) {
        // A frame's length byte holds up to 125. With 300 characters the length moves into a
        // 16-bit field, and 70000 is beyond the 65535 that fits there, so it needs the 64-bit one.
        Json call { { "id", 8 }, { "cmd", "echo" }, { "args", { { "text", std::string(size, 'q') } } } };
        ws.send_text(call.dump());
        auto reply = ws.read_json();
        EXPECT_EQ(reply["ok"]["text"].get<std::string>().size(), size);
    }
}

TEST(HeadlessBridge, EchoesACloseAndReportsThePageGone)
{
    FakeHost host;
    Running running(host);
    WsClient ws(running, "prompt", running.origin());
    // The payload is a big-endian code and a reason: 0x03e8 is 1000. The reason is appended
    // separately because in one literal the `b` of "bye" would be read as a further digit of the
    // hex escape.
    ws.send_frame(0x8, std::string("\x03\xe8", 2) + "bye");
    EXPECT_EQ(ws.read_close_code(), 1000);
    EXPECT_EQ(ws.read_until_closed(), ""); // the server ends the TCP connection
    // The reset is reported on another thread than this one, possibly after the TCP connection has
    // ended, so it is waited for. The comparison also requires that it came for this label and
    // only once.
    host.wait_until([&] { return host.page_resets() == std::vector<std::string> { "prompt" }; });
}

// The frames are sent by a function because some cases need two frames, or raw bytes that no
// complete frame would give.
struct BadFrame {
    char const* name;
    std::function<void(WsClient&)> send;
    std::uint16_t close_code;
};

TEST(HeadlessBridge, ClosesOnFramesThatBreakTheProtocol)
{
    // The codes sort the faults: 1002 for broken framing, 1003 for a data type that is not taken,
    // 1007 for text that is not UTF-8, 1009 for too much data. The long ping is one byte over the
    // 125 allowed in a control frame, and 0x03ed is 1005, a code that must not be sent in a close
    // frame.
    std::vector<BadFrame> cases {
        { "unmasked", [](WsClient& ws) { ws.send_frame(0x1, R"({"id":1})", Fin::Yes, Mask::No); }, 1002 },
        { "reserved bit", [](WsClient& ws) { ws.send_frame(0x40 | 0x1, "x"); }, 1002 },
        { "unknown opcode", [](WsClient& ws) { ws.send_frame(0x3, "x"); }, 1002 },
        { "continuation first", [](WsClient& ws) { ws.send_frame(0x0, "x"); }, 1002 },
        { "text inside a fragmented text",
            [](WsClient& ws) {
                // Leaves a message open. Until it is finished only continuation and control frames
                // may follow, so the second text frame is the fault.
                ws.send_frame(0x1, "a", Fin::No);
                ws.send_frame(0x1, "b");
            },
            1002 },
        { "fragmented ping", [](WsClient& ws) { ws.send_frame(0x9, "x", Fin::No); }, 1002 },
        { "long ping", [](WsClient& ws) { ws.send_frame(0x9, std::string(126, 'p')); }, 1002 },
        { "binary", [](WsClient& ws) { ws.send_frame(0x2, "\x01\x02"); }, 1003 },
        { "not UTF-8", [](WsClient& ws) { ws.send_frame(0x1, "{\"id\":1,\"cmd\":\"\xc3\x28\"}"); }, 1007 },
        { "bad close code", [](WsClient& ws) { ws.send_frame(0x8, std::string("\x03\xed", 2)); }, 1002 },
        // Only the header: the size alone is refused.
        { "frame too big", [](WsClient& ws) { ws.send_raw(std::string("\x81\xfe\x08\x00", 4)); }, 1009 },
        { "message too big",
            [](WsClient& ws) {
                // Each fragment is within the limit of 1500, but together they make 2000, so the
                // size has to be added up over the fragments.
                ws.send_frame(0x1, std::string(1000, 'a'), Fin::No);
                ws.send_frame(0x0, std::string(1000, 'a'));
            },
            1009 },
    };
    FakeHost host;
    shell::headless::Options options;
    // Low enough to exceed with little data. The lone header announces 0x0800, or 2048 bytes, and
    // must be refused without waiting for them.
    options.limits.max_message_size = 1500;
    Running running(host, options);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, since the one before has been closed by its fault.
        WsClient ws(running, "main", running.origin());
        c.send(ws);
        EXPECT_EQ(ws.read_close_code(), c.close_code);
    }
    // One reset for each connection: a page that the server threw out is gone just like one that
    // closed by itself.
    host.wait_until([&] { return host.page_resets().size() == cases.size(); });
    EXPECT_TRUE(host.calls().empty());
}

// `id` is what the answer must carry: the message's own id where it could be read, otherwise null.
struct MalformedCase {
    std::string text;
    Json id;
    char const* error;
};

TEST(HeadlessBridge, AnswersMalformedEnvelopesAndKeepsTheConnection)
{
    // Once a numeric id is known, later faults are answered under it, so the page can tell which
    // call failed. The nested message has the id 10 but is answered with null: 300 open brackets
    // are refused before the id is taken from it.
    std::vector<MalformedCase> cases {
        { "not json", nullptr, "invalid message: not JSON" },
        { "[1,2]", nullptr, "invalid message: not a JSON object" },
        { R"({"id":"x","cmd":"echo"})", nullptr, "invalid message: `id` must be a number" },
        { R"({"cmd":"echo"})", nullptr, "invalid message: `id` must be a number" },
        { R"({"id":4})", 4, "invalid message: `cmd` must be a non-empty string" },
        { R"({"id":5,"cmd":""})", 5, "invalid message: `cmd` must be a non-empty string" },
        { R"({"id":6,"cmd":"echo","args":[1]})", 6, "invalid message: `args` must be an object" },
        { R"({"id":7,"cmd":"echo","bytes":"***="})", 7, "invalid message: `bytes` is not Base64: not a Base64 character at 0" },
        { R"({"id":8,"cmd":"echo","bytes":5})", 8, "invalid message: `bytes` must be a Base64 string" },
        { R"({"id":9,"cmd":"echo","args":{},"bytes":""})", 9, "invalid message: `args` and `bytes` together" },
        { R"({"id":10,"cmd":"echo","args":{"a":)" + std::string(300, '[') + std::string(300, ']') + "}}", nullptr,
            "invalid message: nested too deeply" },
    };
    FakeHost host;
    Running running(host);
    // One connection serves all the cases, so each answer also shows that the malformed message
    // before it did not end the connection.
    WsClient ws(running, "main", running.origin());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ws.send_text(c.text);
        EXPECT_EQ(ws.read_json(), (Json { { "id", c.id }, { "err", c.error } }));
    }
    // Moderate nesting is accepted, and the unbalanced brackets in `q` are text, which must not
    // count as nesting.
    ws.send_text(R"({"id":11,"cmd":"echo","args":{"deep":[[["ok"]]],"q":"[[[{{{"}})");
    EXPECT_EQ(ws.read_json(), Json::parse(R"({"id":11,"ok":{"deep":[[["ok"]]],"q":"[[[{{{"}})"));
    // Only the last message became a call; the malformed ones were answered without involving the
    // core.
    EXPECT_EQ(host.calls().size(), 1u);
}

struct OriginCase {
    char const* name;
    std::string label;
    bool local;
};

TEST(HeadlessBridge, OnlyOurOwnOriginInAnExistingWindowIsLocal)
{
    // All three connect with the right origin and token and are answered, so only the label makes
    // the difference. A hidden window exists and counts as local; a label without a window does
    // not.
    std::vector<OriginCase> cases {
        { "existing window", "main", true },
        { "hidden window", "prompt", true },
        { "no such window", "ghost", false },
    };
    FakeHost host;
    Running running(host);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient ws(running, c.label, running.origin());
        ws.send_text(R"({"id":1,"cmd":"origin"})");
        EXPECT_EQ(ws.read_json(), (Json { { "id", 1 }, { "ok", { { "local", c.local }, { "url", running.origin() } } } }));
    }
}

// Our page is still answered, and its call reaches the core after any reset
// that a connection closed before it caused: none may have been reported.
void expect_no_page_reset(FakeHost const& host, WsClient& page)
{
    page.send_text(R"({"id":99,"cmd":"echo"})");
    // A call without args is recorded with an empty object, which is what echo returns here.
    EXPECT_EQ(page.read_json(), Json::parse(R"({"id":99,"ok":{}})"));
    EXPECT_TRUE(host.page_resets().empty());
}

struct ForeignCase {
    char const* name;
    std::string origin; // "{port}" stands for the bridge's port
};

TEST(HeadlessBridge, ForeignOriginsAreRefusedAtTheHandshakeAndChangeNothing)
{
    std::vector<ForeignCase> cases {
        { "another site", "http://evil.example" },
        { "a page of another port", "http://127.0.0.1:1" },
        { "localhost is another origin", "http://localhost:{port}" },
        { "https on our port", "https://127.0.0.1:{port}" },
        { "an opaque origin", "null" },
        { "no origin", "" },
    };
    FakeHost host;
    Running running(host);
    // The genuine page uses the same label as the foreign connections. It shows that the pushes go
    // out, and it is the page that a wrongly reported reset would hit.
    WsClient page(running, "main", running.origin());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string origin = c.origin;
        // The port is known only once the backend runs, so the placeholder is filled in here, in a
        // copy of the case's origin. The 6 is the length of "{port}".
        if (auto at = origin.find("{port}"); at != std::string::npos)
            origin.replace(at, 6, std::to_string(running.port()));
        // Label and start token are right, so the 403 can only be due to the Origin.
        WsClient foreign(running, "main", origin);
        EXPECT_EQ(foreign.handshake().status, 403);
        running.on_main([&] { running.backend().push("main", R"({"event":"secret","payload":1})"); });
        EXPECT_EQ(page.read_json(), Json::parse(R"({"event":"secret","payload":1})"));
        EXPECT_EQ(foreign.read_until_closed(), "") << "a foreign connection received something";
    }
    expect_no_page_reset(host, page);
}

TEST(HeadlessBridge, AConnectionWithoutItsWindowGetsNoPushesAndItsCloseResetsNothing)
{
    FakeHost host;
    Running running(host);
    WsClient page(running, "main", running.origin());
    WsClient ghost(running, "ghost", running.origin());
    // Both pushes are made in one task, the ghost's first. When the page has received its own, the
    // ghost's has already been handled, and the check on the ghost below does not depend on
    // timing.
    running.on_main([&] {
        running.backend().push("ghost", R"({"event":"for-ghost"})");
        running.backend().push("main", R"({"event":"for-main"})");
    });
    EXPECT_EQ(page.read_json(), Json::parse(R"({"event":"for-main"})"));
    // Nothing was queued for the ghost: its first frame answers its call.
    ghost.send_text(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(ghost.read_json(), Json::parse(R"({"id":1,"ok":{}})"));

    // The closing handshake is the same as for a real page, but no reset may follow: there is no
    // window whose page could have gone.
    ghost.send_frame(0x8, std::string("\x03\xe8", 2));
    EXPECT_EQ(ghost.read_close_code(), 1000);
    EXPECT_EQ(ghost.read_until_closed(), "");
    expect_no_page_reset(host, page);
}

TEST(HeadlessBridge, PushesReachThePagesOfTheirLabelInOrder)
{
    FakeHost host;
    Running running(host);
    WsClient main(running, "main", running.origin());
    WsClient prompt(running, "prompt", running.origin());
    auto& backend = running.backend();

    constexpr int count = 1000;
    // The whole burst is queued in a single task, ahead of anything the test reads, so order has
    // to hold while many messages are waiting. The push to "nobody" comes first and must simply
    // disappear.
    running.on_main([&] {
        backend.push("nobody", R"({"dropped":true})");
        for (int i = 0; i < count; ++i)
            backend.push("main", Json { { "channel", 1 }, { "index", i }, { "message", i } }.dump());
        backend.push("prompt", R"({"event":"for-prompt"})");
    });
    for (int i = 0; i < count; ++i) {
        auto message = main.read_json();
        // Stops at the first wrong index, since one lost or swapped message would make all the
        // later ones fail too.
        ASSERT_EQ(message["index"], i);
    }
    EXPECT_EQ(prompt.read_json(), Json::parse(R"({"event":"for-prompt"})"));

    // Nothing else was queued for main: the next frame is the answer to this call.
    main.send_text(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(main.read_json(), Json::parse(R"({"id":1,"ok":{}})"));
}

TEST(HeadlessBridge, DestroyingAWindowClosesItsPages)
{
    FakeHost host;
    Running running(host);
    WsClient ws(running, "keep", running.origin());
    // The host prevents the close of "keep", yet destroy() must succeed: it does not depend on the
    // host's consent.
    ASSERT_TRUE(running.on_main([&] { return running.backend().destroy("keep"); }));
    // Here the server starts the closing, with 1001 for an endpoint that is going away, and it
    // ends the TCP connection after the page has answered.
    EXPECT_EQ(ws.read_close_code(), 1001);
    ws.send_frame(0x8, std::string("\x03\xe9", 2)); // the page answers the close
    EXPECT_EQ(ws.read_until_closed(), "");
    // The reset is still reported under the window's label, although the window itself no longer
    // exists.
    host.wait_until([&] { return host.page_resets() == std::vector<std::string> { "keep" }; });
}

TEST(HeadlessBridge, ALoneSurrogateIsReadAsReplacementAndAnsweredWithTheId)
{
    FakeHost host;
    Running running(host);
    WsClient ws(running, "main", running.origin());
    // As JSON.stringify writes text cut in the middle of an emoji.
    ws.send_text(R"({"id":9,"cmd":"echo","args":{"t":"cut \ud83d"}})");
    EXPECT_EQ(ws.read_json(), Json::parse("{\"id\":9,\"ok\":{\"t\":\"cut \xEF\xBF\xBD\"}}"));
}

} // namespace
} // namespace headless_test
