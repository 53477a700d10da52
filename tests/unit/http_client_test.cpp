/*
 * Runs the HTTP client against a local server double that plays scripted replies, and checks body
 * decoding and status phrases without a server. A test queues replies, sends a request and then
 * follows one of two paths. With send it pulls the body from the response, through next, read_all
 * or text. With start the client calls handlers instead, and Reports logs those calls under a
 * mutex so that the test can wait for them. Stalls in a script hold the server at a known point,
 * which lets a test cancel, stop or reset a transfer there and not after a guessed delay.
 */
#include "support/provider_double.hpp"

#include <shell/http_client.hpp>
#include <shell/text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using shell::http::BodyChunk;
using shell::http::BodyEnd;
using shell::http::BodyFailure;
using shell::http::Client;
using shell::http::Request;
using test_support::ProviderDouble;
using test_support::ScriptedReply;

namespace {

// Authorization has to stay the first header: the control character test overwrites headers[0],
// and the order test counts on Content-Type following it.
Request post(std::string url, std::string body = "{}")
{
    Request request;
    request.url = std::move(url);
    request.headers = { { "Authorization", "Bearer k" }, { "Content-Type", "application/json" } };
    request.body = std::move(body);
    return request;
}

} // namespace

TEST(HttpBodyDecoding, ByteOrderMarkThenCharsetThenUtf8)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::optional<std::string> content_type;
        std::string text;
    };
    // Texts with NUL bytes are built with an explicit length, since a plain literal would end at
    // the first NUL. Each broken UTF-8 run is replaced by its longest usable prefix: E2 82 before
    // x is one cut sequence and gives one replacement, while in ED A0 80 the A0 may not follow ED,
    // so all three bytes are replaced one by one.
    Case const cases[] {
        { "utf-8 without type", "h\xC3\xA9llo", std::nullopt, "h\xC3\xA9llo" },
        { "utf-8 BOM is dropped", "\xEF\xBB\xBFok", std::nullopt, "ok" },
        { "BOM wins over the charset", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=iso-8859-1", "\xC3\xA9" },
        { "utf-16le BOM", std::string("\xFF\xFEh\0i\0", 6), "application/json; charset=utf-8", "hi" },
        { "utf-16be BOM", std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "hi" },
        { "latin-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9" },
        { "quoted label, name in capitals", "caf\xE9", "text/plain;Charset=\"latin1\"", "caf\xC3\xA9" },
        { "latin-1 label reads as windows-1252", "\x80", "text/plain; charset=iso-8859-1", "\xE2\x82\xAC" },
        { "windows-1252", "\x93q\x94 \x81", "text/html; charset=windows-1252", "\xE2\x80\x9Cq\xE2\x80\x9D \xC2\x81" },
        { "utf-16le by charset", std::string("o\0k\0", 4), "application/json; charset=UTF-16LE", "ok" },
        { "utf-16be by charset, odd byte", std::string("\0o\0", 3), "text/plain; charset=utf-16be", "o\xEF\xBF\xBD" },
        { "utf-16 lone surrogate", std::string("\x00\xD8" "a\0", 4), "text/plain; charset=utf-16le", "\xEF\xBF\xBD" "a" },
        { "iso-8859-2 through iconv", "\xB1", "text/plain; charset=iso-8859-2", "\xC4\x85" },
        { "unknown label is utf-8", "caf\xC3\xA9", "text/plain; charset=x-no-such-thing", "caf\xC3\xA9" },
        { "empty label is utf-8", "caf\xC3\xA9", "text/plain; charset=", "caf\xC3\xA9" },
        { "empty quoted label is utf-8", "caf\xC3\xA9", "text/plain; charset=\"\"", "caf\xC3\xA9" },
        { "charset of another parameter's value is none", "\xE9", "text/plain; name=\"charset=latin1\"", "\xEF\xBF\xBD" },
        { "stray byte", "a\xFF" "b", std::nullopt, "a\xEF\xBF\xBD" "b" },
        { "cut sequence is one replacement", "\xE2\x82" "x", std::nullopt, "\xEF\xBF\xBD" "x" },
        { "cut four-byte sequence at the end", "\xF0\x9F\x98", std::nullopt, "\xEF\xBF\xBD" },
        { "surrogate code point", "\xED\xA0\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "overlong", "\xC0\xAF", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "four bytes, well formed", "\xF0\x9F\x98\x80!", std::nullopt, "\xF0\x9F\x98\x80!" },
        { "empty", "", "text/plain; charset=utf-16le", "" },
    };
    for (auto const& c : cases) {
        std::optional<std::string_view> type;
        // The view points into the string held by the table row, which outlives the call.
        if (c.content_type)
            type = *c.content_type;
        EXPECT_EQ(shell::http::decode_body(c.bytes, type), c.text) << c.name;
        // Without a content type the bytes are read as UTF-8 unless a mark says otherwise, so the
        // text equals the input just when nothing had to be replaced. That makes these rows a
        // check of is_valid_utf8 too. A UTF-8 mark is left out because decoding drops it, so valid
        // input would still differ from its text. The UTF-16BE row may stay: FE never occurs in
        // UTF-8, and its text differs as well.
        if (!c.content_type && !c.bytes.starts_with("\xEF\xBB\xBF")) {
            EXPECT_EQ(shell::text::is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
        }
    }
}

TEST(HttpStatusText, StandardPhraseOrUnknown)
{
    EXPECT_EQ(shell::http::status_text(200), "200 OK");
    EXPECT_EQ(shell::http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(shell::http::status_text(404), "404 Not Found");
    EXPECT_EQ(shell::http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(shell::http::status_text(500), "500 Internal Server Error");
    // A code without a standard phrase keeps its number in the text, so the caller can still tell
    // 299 from 599.
    EXPECT_EQ(shell::http::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(shell::http::status_text(599), "599 <unknown status code>");
}

TEST(HttpClient, SendsHeadersInOrderAndReadsStatusAndBody)
{
    ProviderDouble server;
    server.queue(ScriptedReply::document(401, "{\"error\":\"no\"}"));
    auto request = post(server.origin() + "/v1/responses", "{\"a\":1}");
    // Added last, so it must also arrive after the two headers that post sets.
    request.headers.push_back({ "X-Title", "Morvantix" });
    auto response = Client().send(request);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status(), 401);
    // The phrase is ours, whatever the server wrote after the code.
    EXPECT_EQ(response->status_text(), "401 Unauthorized");
    EXPECT_EQ(response->header("content-type"), "application/json");
    auto text = response->text();
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "{\"error\":\"no\"}");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/responses");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    std::vector<std::string> names;
    for (auto const& [name, value] : requests[0].headers)
        names.push_back(name);
    // Positions are counted from Authorization and not from the start of the list, so headers that
    // come before it do not disturb the check.
    auto auth = std::ranges::find(names, "Authorization");
    ASSERT_NE(auth, names.end());
    EXPECT_EQ(*(auth + 1), "Content-Type");
    EXPECT_EQ(*(auth + 2), "X-Title");
    // With an Expect header a client may hold the body back until the server agrees; the request
    // has to go out without one.
    EXPECT_FALSE(requests[0].header("Expect").has_value());
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
}

TEST(HttpClient, BodyAsChunksAddsUpAndEndsOnce)
{
    ProviderDouble server;
    std::string body = "data: \xC3\xA9\r\n\r\ndata: [DONE]\n";
    ScriptedReply reply = ScriptedReply::stream({});
    // Writes of one byte cut the two-byte character C3 A9 and each CR LF pair in the middle. The
    // reader must hand the bytes on unchanged, with no decoding and no line handling.
    reply.write_in_pieces(body, 1);
    reply.gap = std::chrono::microseconds(200);
    server.queue(reply);
    auto response = Client().send(post(server.origin() + "/api/v1/chat/completions"));
    ASSERT_TRUE(response.has_value()) << response.error();
    std::string seen;
    for (;;) {
        // An item is a chunk, the end or a failure. Chunks are never empty, so a loop like this
        // one gains bytes on each turn until the body is over.
        auto item = response->next();
        if (auto* chunk = std::get_if<BodyChunk>(&item)) {
            EXPECT_FALSE(chunk->bytes.empty());
            seen += chunk->bytes;
            continue;
        }
        EXPECT_TRUE(std::holds_alternative<BodyEnd>(item));
        break;
    }
    EXPECT_EQ(seen, body);
    // The end stays in place: asking once more gives BodyEnd again and does not wait for more
    // data.
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(response->next()));
}

TEST(HttpClient, EmptySuccessBody)
{
    ProviderDouble server;
    server.queue(ScriptedReply::document(200, ""));
    auto response = Client().send(post(server.origin() + "/v1/responses"));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status(), 200);
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(response->next()));

    // The same emptiness from a reply that is streamed but writes nothing: read_all gives an empty
    // string, not an error.
    server.queue(ScriptedReply::stream({}));
    auto streamed = Client().send(post(server.origin() + "/v1/responses"));
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    auto all = streamed->read_all();
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(*all, "");
}

TEST(HttpClient, ConnectionRefusedIsOneLineWithTheUrl)
{
    // Gives an origin where connecting is refused, so the failure comes from send itself and there
    // is no response to read.
    test_support::RefusingPort refusing;
    auto url = refusing.origin() + "/v1/responses";
    auto response = Client().send(post(url));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

TEST(HttpClient, ControlCharacterInAHeaderValueSendsNothing)
{
    ProviderDouble server;
    // A reply stands ready for whatever arrives, so a bad request that slipped through would
    // succeed and be counted by the last check of this test.
    server.set_default(ScriptedReply::document(200, "{}"));
    // The value with the NUL needs its length of 10, or the string would end before the byte under
    // test. A tab is refused too, in the middle as well as at the end.
    for (std::string const& bad :
        std::vector<std::string> { "Bearer a\r\nX-Injected: 1", "Bearer a\nb", std::string("Bearer a\0b", 10), "Bearer \x7f", "Bearer a\tb", "Bearer a\t" }) {
        auto request = post(server.origin() + "/v1/responses");
        request.headers[0].value = bad;
        auto response = Client().send(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), "invalid header value in request for url (" + server.origin() + "/v1/responses)");
        // The message names the URL but must not repeat the header value, which carries the key.
        EXPECT_EQ(response.error().find("Bearer"), std::string::npos);
    }
    // Bytes beyond ASCII are no control characters, whether or not they make
    // UTF-8: each goes out as it is, and the letter after it too.
    std::size_t sent = 0;
    // The literals are split before the b because a hex escape takes in every hex digit that
    // follows it, and b is one.
    for (std::string const& good : { std::string("Bearer a\xC3\xA9" "b"), std::string("Bearer a\xA9" "b") }) {
        SCOPED_TRACE(good);
        auto request = post(server.origin() + "/v1/responses");
        request.headers[0].value = good;
        ASSERT_TRUE(Client().send(request).has_value());
        // Waiting for the raised count makes sure that back() is the request just sent and not the
        // one before it.
        ASSERT_TRUE(server.wait_for_requests(++sent));
        EXPECT_EQ(server.requests().back().header("Authorization"), good);
    }
    // Only the two good requests arrived; the refused ones never reached the server.
    EXPECT_EQ(server.requests().size(), sent);
}

TEST(HttpClient, BrokenBodyIsAReadFailure)
{
    ProviderDouble server;
    // The connection closes before the promised length ...
    auto short_body = ScriptedReply::document(200, "{\"a\":");
    // Five bytes are sent where 100 are promised. The head is complete, so send succeeds and the
    // failure appears only when the body is read.
    short_body.content_length = 100;
    server.queue(short_body);
    // ... or is reset in the middle of the body.
    auto reset = ScriptedReply::stream({ "data: {}\n" });
    // Holds the reset back until the first chunk has been taken. A reset that comes earlier can
    // discard bytes that were received but not yet read.
    reset.stall();
    reset.reset_at_end = true;
    server.queue(reset);

    auto url = server.origin() + "/v1/responses";
    auto first = Client().send(post(url));
    ASSERT_TRUE(first.has_value()) << first.error();
    auto all = first->read_all();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error(), "error reading response body for url (" + url + ")");

    auto second = Client().send(post(url));
    ASSERT_TRUE(second.has_value()) << second.error();
    std::string got;
    auto item = second->next();
    if (auto* chunk = std::get_if<BodyChunk>(&item))
        got = chunk->bytes;
    EXPECT_EQ(got, "data: {}\n");
    // Lets the script run on to its reset, now that the data before it has been seen.
    server.release();
    // Skips chunks that may still come before the failure; the loop ends at the first item of
    // another kind.
    for (;;) {
        item = second->next();
        if (!std::holds_alternative<BodyChunk>(item))
            break;
    }
    ASSERT_TRUE(std::holds_alternative<BodyFailure>(item));
    EXPECT_EQ(std::get<BodyFailure>(item).description, "error reading response body for url (" + url + ")");
}

TEST(HttpClient, TimeOutsOnlyWhenAsked)
{
    ProviderDouble server;
    auto stalled = ScriptedReply::stream({ "data: 1\n" });
    stalled.stall();
    server.set_default(stalled);
    auto request = post(server.origin() + "/v1/responses");
    // The limit covers the body as well as the head. The head and the first line come at once, so
    // send succeeds, and the 300 milliseconds run out while read_all waits in the stall. The error
    // is then the time-out text and not the one for a broken body.
    request.total_timeout = std::chrono::milliseconds(300);
    auto response = Client().send(request);
    ASSERT_TRUE(response.has_value()) << response.error();
    auto all = response->read_all();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error(), "operation timed out for url (" + server.origin() + "/v1/responses)");
    server.release();
}

// A reader that falls behind holds the transfer back and still gets every
// byte in order.
TEST(HttpClient, ASlowReaderGetsTheWholeBody)
{
    ProviderDouble server;
    std::string body;
    // The body is a running count, 0,1,2 and so on, past 6 MiB, so a lost, doubled or swapped part
    // changes the text and not just its length.
    for (int i = 0; body.size() < (std::size_t(6) << 20); ++i)
        body += std::to_string(i) + ",";
    ScriptedReply reply = ScriptedReply::stream({});
    reply.write_in_pieces(body, 64 * 1024);
    server.queue(reply);
    auto response = Client().send(post(server.origin() + "/v1/responses"));
    ASSERT_TRUE(response.has_value()) << response.error();
    std::string got;
    std::size_t largest = 0;
    for (;;) {
        auto item = response->next();
        if (!std::holds_alternative<BodyChunk>(item)) {
            EXPECT_TRUE(std::holds_alternative<BodyEnd>(item));
            break;
        }
        auto const& bytes = std::get<BodyChunk>(item).bytes;
        // What waits untaken stays bounded: about a megabyte and one write.
        largest = std::max(largest, bytes.size());
        got += bytes;
        // Slows the reader down so that data piles up on the client's side and the transfer has to
        // wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(got.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(got == body);
    // 1048576 bytes plus one write of 65536 make 1114112 as the largest chunk allowed, far below
    // the whole body.
    EXPECT_LE(largest, (std::size_t(1) << 20) + 64 * 1024);
}

namespace {

// What a started request reported, in order.
struct Reports {
    // Guards events and ended, which the handlers change while the test's thread waits or reads. A
    // test takes it before it compares events.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    // Raised after the last event has been added, so whoever sees it set also finds the outcome in
    // events.
    bool ended { false };

    // The handlers keep a pointer to this object, so it must outlive the request they are given
    // to. With stop_after_pieces at 1, the first body piece is logged and then answered with Stop;
    // without a value the counter is not touched and each piece is answered with Continue.
    shell::http::Handlers handlers(std::optional<std::size_t> stop_after_pieces = std::nullopt)
    {
        return {
            [this](shell::http::Head const& head) {
                add("head " + head.status_text() + " " + head.header("content-type").value_or("-"));
                return shell::http::Flow::Continue;
            },
            [this, stop_after_pieces, pieces = std::size_t(0)](std::string_view bytes) mutable {
                add("body " + std::string(bytes));
                return stop_after_pieces && ++pieces >= *stop_after_pieces ? shell::http::Flow::Stop : shell::http::Flow::Continue;
            },
            [this](std::expected<void, std::string> outcome) {
                // add takes the mutex itself, so the outcome is logged before the lock below is
                // taken; calling it under that lock would block for good.
                add(outcome ? std::string("end") : "end " + outcome.error());
                std::lock_guard lock(mutex);
                ended = true;
                changed.notify_all();
            },
        };
    }
    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    bool wait_for_events(std::size_t count)
    {
        // The condition is tested under the lock before any waiting, so an event that came earlier
        // is not missed. After 20 seconds the result is false, and a request that hangs fails its
        // test instead of blocking the run.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    }
    bool wait_for_end()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
    }
};

} // namespace

TEST(HttpClient, AStartedRequestReportsHeadBodyAndOneEnd)
{
    ProviderDouble server;
    auto const url = server.origin() + "/v1/responses";
    auto broken = ScriptedReply::document(200, "{\"a\":");
    broken.content_length = 100;
    struct Case {
        char const* name;
        std::optional<ScriptedReply> reply; // none: nothing listens
        Request request;
        std::vector<std::string> events;
    };
    auto bad_header = post(url);
    bad_header.headers.push_back({ "X-Key", "a\r\nb" });
    test_support::RefusingPort refusing;
    // Whatever the stage at which a request ends, exactly one end event closes its list. A failure
    // before the head, such as a refused connection or a bad header, reports nothing else; a body
    // broken off still hands over the bytes that arrived, here 5 of 100.
    Case const cases[] {
        { "a whole reply", ScriptedReply::document(404, "gone", "text/plain"), post(url),
            { "head 404 Not Found text/plain", "body gone", "end" } },
        { "a body broken off", broken, post(url),
            { "head 200 OK application/json", "body {\"a\":", "end error reading response body for url (" + url + ")" } },
        { "no connection", std::nullopt, post(refusing.origin() + "/v1/responses"),
            { "end error sending request for url (" + refusing.origin() + "/v1/responses)" } },
        { "refused before sending", std::nullopt, bad_header, { "end invalid header value in request for url (" + url + ")" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            server.queue(*c.reply);
        Reports reports;
        Client().start(c.request, reports.handlers());
        ASSERT_TRUE(reports.wait_for_end());
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.events, c.events);
    }
}

// A cancel is not held up by a silent peer: the stalls below last until the
// double is destroyed, and each request ends before that, its connection closed.
TEST(HttpClient, ACancelledRequestEndsAtOnceWhateverItWaitsFor)
{
    auto before_head = ScriptedReply::stream({ "late\n" });
    before_head.stall_before_head = true;
    auto in_body = ScriptedReply::stream({ "one\n" });
    in_body.stall().write("late\n");
    struct Case {
        char const* name;
        ScriptedReply reply;
        // How many reports must be in before the cancel. None can come while the head is held
        // back; in the silent body the head and the first piece make 2, and cancelling sooner
        // could lose them.
        std::size_t events_before_cancel;
        std::vector<std::string> events;
    };
    Case const cases[] {
        { "waiting for the head", before_head, 0, {} },
        { "in a silent body", in_body, 2, { "head 200 OK text/event-stream", "body one\n" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own double, so the stall counts start from zero.
        ProviderDouble server;
        server.queue(c.reply);
        auto const url = server.origin() + "/v1/responses";
        Reports reports;
        // Shared between the test, which cancels through it, and the handlers, which carry it into
        // the request.
        auto cancellation = std::make_shared<shell::http::Cancellation>();
        auto handlers = reports.handlers();
        handlers.cancellation = cancellation;
        Client().start(post(url), handlers);
        // The server has reached its stall, so the cancel meets a request that is really waiting.
        ASSERT_TRUE(server.wait_for_stalls(1));
        ASSERT_TRUE(reports.wait_for_events(c.events_before_cancel));
        cancellation->cancel();
        ASSERT_TRUE(reports.wait_for_end());
        // The double sees the connection close while it is still stalled: the cancel drops the
        // connection and does not wait for the peer.
        EXPECT_TRUE(server.wait_for_closed_stalls(1));
        // A cancelled request still reports its end, as one last event with its own text. The late
        // line never appears.
        auto events = c.events;
        events.push_back("end request cancelled for url (" + url + ")");
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.events, events);
    }
}

TEST(HttpClient, AStoppedRequestClosesItsConnectionAndReportsNoMore)
{
    ProviderDouble server;
    auto reply = ScriptedReply::stream({ "one\n" });
    reply.stall();
    reply.write("two\n");
    server.queue(reply);
    Reports reports;
    // Answers Stop to the first body piece, so the second line must not be reported.
    Client().start(post(server.origin() + "/v1/responses"), reports.handlers(1));
    ASSERT_TRUE(server.wait_for_stalls(1));
    // The first piece is read before the rest is sent: on a busy machine both
    // could otherwise arrive as one piece.
    ASSERT_TRUE(reports.wait_for_events(2));
    server.release();
    // A request after it goes through: the transfer thread goes on.
    server.queue(ScriptedReply::document(200, "{}"));
    // A stopped request reports no end, so there is nothing of its own to wait for. The end of
    // this second request serves as the sign that the client has moved on.
    Reports next;
    Client().start(post(server.origin() + "/v1/responses"), next.handlers());
    ASSERT_TRUE(next.wait_for_end());
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.events, (std::vector<std::string> { "head 200 OK text/event-stream", "body one\n" }));
    // Unlike a cancel, a Stop from a handler brings no end report: the handler already knows that
    // the request is over.
    EXPECT_FALSE(reports.ended);
}
