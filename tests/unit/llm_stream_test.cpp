// The stream task against the provider double: the request it sends, the
// status, the body read as it arrives, cancellation, and which comes first,
// the final message or the removal of the registry entry.
#include "support/llm_test_support.hpp"
#include "support/provider_double.hpp"

#include <llm/commands.hpp>
#include <llm/stream_reader.hpp>
#include <llm/stream_registry.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

using morvantix::ActiveStreamRegistry;
using morvantix::StreamMessage;
using morvantix::StreamRun;
using morvantix::TokenCounts;
using test_support::chat_delta_line;
using test_support::data_line;
using test_support::Json;
using test_support::ProviderDouble;
using test_support::ScriptedReply;

namespace {

// Both provider base addresses are the test server's origin, so either route reaches the double,
// and the third endpoint is what comes back as the HTTP-Referer header. The run is already
// registered when it is returned: it has to be executed, since ending the run is what takes the
// entry out of the global registry.
StreamRun make_run(std::string const& origin, std::string provider = "openrouter")
{
    StreamRun run;
    run.request_id = morvantix::make_request_id();
    // The run and the registry entry share this one object, so a cancel by request id through the
    // registry reaches the transfer.
    run.cancel = std::make_shared<shell::http::Cancellation>();
    run.endpoints = { origin, origin, "https://maker.example" };
    run.options.provider = std::move(provider);
    run.options.model = "some/model";
    run.api_key = "sk-test-secret";
    run.prompt = "Fix this: abc";
    // The clock starts when the run is built, not when the request goes out, so whatever happens
    // in between counts towards the duration.
    run.start = std::chrono::steady_clock::now();
    ActiveStreamRegistry::global().insert(run.request_id, run.cancel);
    return run;
}

// What the run sent, and for each message whether its registry entry was
// still there. Before-removal checks run in the sink (the lock is free then);
// for the messages sent under the lock, a look-up started in the sink can only
// finish once the lock is released, so it tells whether the removal came first.
struct Recorded {
    std::vector<StreamMessage> messages;
    // One value for each terminal message, true if the look-up still found the entry. A correct
    // run leaves exactly one.
    std::vector<bool> entry_present;
    std::vector<std::future<bool>> lookups_after_send;

    // The Tokens' text: how the increments are grouped into Tokens depends
    // on how the body's bytes arrive.
    std::string streamed() const
    {
        std::string out;
        for (auto const& m : messages) {
            if (auto* token = std::get_if<StreamMessage::Token>(&m.value))
                out += token->delta;
        }
        return out;
    }
    // Needs at least one message, as do error() and complete(), which go through it: back() on an
    // empty vector is undefined.
    StreamMessage const& last() const { return messages.back(); }
    std::optional<std::string> error() const
    {
        if (auto* e = std::get_if<StreamMessage::Error>(&last().value))
            return e->error;
        return std::nullopt;
    }
    // Points into messages, so it holds only while this Recorded lives and the vector is
    // unchanged. It is null when the run ended in an error.
    StreamMessage::Complete const* complete() const { return std::get_if<StreamMessage::Complete>(&last().value); }
    std::size_t terminal_count() const
    {
        return std::ranges::count_if(messages, [](auto const& m) { return m.is_terminal(); });
    }
};

// The two orders a run may end in. RemovedBefore means the entry goes first and the terminal
// message is sent under the registry's lock; RemovedAfter means the message is sent with the lock
// free and the entry still present.
enum class Expect {
    RemovedBefore,
    RemovedAfter,
};

// Runs to the end and checks what holds for any run: exactly one terminal message, in last place,
// the expected removal order, and no entry left behind. The optional callback sees each message in
// the sink, before it is recorded, so a test can act in the middle of a run.
Recorded run_stream(StreamRun run, Expect order, std::function<void(StreamMessage const&)> also = {})
{
    Recorded recorded;
    // Copied now because run is moved into the call below, while the sink and the final check
    // still need the id.
    auto id = run.request_id;
    test_support::run_stream_to_end(std::move(run), [&](StreamMessage message) {
        if (message.is_terminal()) {
            if (order == Expect::RemovedAfter) {
                // cancel() is the registry's look-up; setting a flag here changes nothing.
                recorded.entry_present.push_back(ActiveStreamRegistry::global().cancel(id));
            } else {
                // The look-up needs its own thread: made directly, it would wait for the lock that
                // is held around this very call. The future must be kept as well, because the
                // destructor of a future from std::async waits for its task and would block the
                // sink in the same way.
                recorded.lookups_after_send.push_back(std::async(std::launch::async, [id] { return ActiveStreamRegistry::global().cancel(id); }));
            }
        }
        // Has to come before the push_back, which moves the message away.
        if (also)
            also(message);
        recorded.messages.push_back(std::move(message));
    });
    // Collected only now that the run is over and the lock is free; get() inside the sink would
    // never return.
    for (auto& lookup : recorded.lookups_after_send)
        recorded.entry_present.push_back(lookup.get());
    EXPECT_FALSE(ActiveStreamRegistry::global().cancel(id)) << "the entry outlived its run";
    EXPECT_EQ(recorded.terminal_count(), 1u);
    EXPECT_TRUE(recorded.last().is_terminal());
    // Comparing whole vectors checks the count too: { true } for RemovedAfter, { false } for
    // RemovedBefore, and a second terminal message would add a second value.
    EXPECT_EQ(recorded.entry_present, std::vector<bool> { order == Expect::RemovedAfter });
    return recorded;
}

} // namespace

TEST(LlmStreamRun, SendsTheRouteRequestAndStreamsTokens)
{
    ProviderDouble server;
    server.set_default(ScriptedReply::stream({ chat_delta_line("Hel"), chat_delta_line("lo"), "data: [DONE]\n" }));
    auto recorded = run_stream(make_run(server.origin()), Expect::RemovedAfter);
    EXPECT_EQ(recorded.streamed(), "Hello");
    ASSERT_NE(recorded.complete(), nullptr);
    EXPECT_EQ(recorded.complete()->text, "Hello");
    // No chunk of this reply carries usage, so the counts stay at their defaults.
    EXPECT_EQ(recorded.complete()->stats.tokens, TokenCounts {});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/chat/completions");
    // Only the headers the run itself is responsible for are compared, so others the HTTP client
    // adds do not matter. The vector comparison also catches a missing, repeated or reordered one.
    std::vector<std::pair<std::string, std::string>> ours;
    for (auto const& header : requests[0].headers) {
        if (header.first == "Authorization" || header.first == "Content-Type" || header.first == "HTTP-Referer" || header.first == "X-Title")
            ours.push_back(header);
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>> { { "Authorization", "Bearer sk-test-secret" },
                        { "Content-Type", "application/json" }, { "HTTP-Referer", "https://maker.example" }, { "X-Title", "Morvantix" } }));
    auto body = Json::parse(requests[0].body);
    EXPECT_EQ(body["stream"], true);
    // The prompt is the second message of the chat request, at index 1. The responses route
    // further down carries it as a plain "input" string instead.
    EXPECT_EQ(body["messages"][1]["content"], "Fix this: abc");

    // Any other provider text, other letter cases included, takes the OpenAI route.
    server.set_default(ScriptedReply::stream({ test_support::responses_delta_line("x") }));
    // The recorded messages are dropped, as this run is made for its request; run_stream still
    // checks the order at its end.
    run_stream(make_run(server.origin(), "OpenRouter"), Expect::RemovedAfter);
    requests = server.requests();
    // The double keeps every request since it was created, so the second run's request is at index
    // 1.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v1/responses");
    EXPECT_FALSE(requests[1].header("HTTP-Referer").has_value());
    EXPECT_FALSE(requests[1].header("X-Title").has_value());
    EXPECT_EQ(Json::parse(requests[1].body)["input"], "Fix this: abc");
}

TEST(LlmStreamRun, CutWritesAndAMultiByteCharacterAcrossThem)
{
    ProviderDouble server;
    std::string body = ": OPENROUTER PROCESSING\r\n\r\n" + chat_delta_line("caf\xC3\xA9", "\r\n") + "\r\n"
        + data_line({ { "choices", Json::array() }, { "usage", { { "total_tokens", 9 }, { "prompt_tokens", 4 }, { "completion_tokens", 5 } } } }, "\r\n")
        + "data: [DONE]\r\n";
    // The two bytes of the accented letter are C3 A9. Searching for the line end from there finds
    // the one that closes the delta line, not those after the leading comment line.
    auto e_acute = body.find("\xC3\xA9");
    auto crlf = body.find("\r\n", e_acute);
    // The cuts fall inside the comment line, between C3 and A9, between CR and LF, right after
    // that LF, and between "[DONE" and "]", since the last three bytes are "]", CR and LF. A
    // reader that decodes or splits each piece by itself would garble the letter or miss a line.
    auto reply = ScriptedReply::stream(test_support::cut_at(body, { 3, e_acute + 1, crlf + 1, crlf + 2, body.size() - 3 }));
    // Without a pause the pieces could reach the client joined in one read, and the cuts would
    // test nothing.
    reply.gap = std::chrono::milliseconds(2);
    server.set_default(reply);
    auto recorded = run_stream(make_run(server.origin()), Expect::RemovedAfter);
    EXPECT_EQ(recorded.streamed(), "caf\xC3\xA9");
    ASSERT_NE(recorded.complete(), nullptr);
    EXPECT_EQ(recorded.complete()->text, "caf\xC3\xA9");
    // The order is total, input, output: total_tokens 9, prompt_tokens 4, completion_tokens 5.
    EXPECT_EQ(recorded.complete()->stats.tokens, (TokenCounts { 9, 4, 5 }));
}

TEST(LlmStreamRun, EndsOfTheRunAndTheirMessages)
{
    ProviderDouble server;
    // E9 is the accented e in ISO-8859-1. The expected message holds it as C3 A9, so the body must
    // be converted by the charset in its Content-Type.
    auto latin1_error = ScriptedReply::document(500, "caf\xE9", "text/plain; charset=iso-8859-1");
    // Five bytes arrive of the hundred announced. The message then says "Unknown error" and shows
    // nothing of the partial body.
    auto unreadable_error = ScriptedReply::document(503, "{\"err");
    unreadable_error.content_length = 100; // the connection closes before the promised length
    auto reset = ScriptedReply::stream({ chat_delta_line("a") });
    reset.stall();
    reset.reset_at_end = true;
    // The text field is compared only for runs that end in Complete; in error cases it is left
    // empty.
    struct Case {
        char const* name;
        ScriptedReply reply;
        std::string provider;
        Expect order;
        std::string streamed;
        std::optional<std::string> error; // none: Complete
        std::string text;
    };
    std::string const url = server.origin() + "/api/v1/chat/completions";
    // The order column follows the kind of end. A bad status or an error reported by the provider
    // expects RemovedBefore. Ends met while reading the body, whether Complete, broken off or a
    // failed read, expect RemovedAfter. Statuses 299 and 300 mark the edge between a stream and an
    // error. An empty 2xx body completes with empty text, while text without its end marker is an
    // error although the deltas were already streamed.
    Case const cases[] {
        { "401 with a JSON body", ScriptedReply::document(401, R"({"error":{"message":"Invalid key","code":401}})"), "openrouter",
            Expect::RemovedBefore, {}, R"(API error (401 Unauthorized): {"error":{"message":"Invalid key","code":401}})", "" },
        { "300 is an error", ScriptedReply::document(300, ""), "openrouter", Expect::RemovedBefore, {}, "API error (300 Multiple Choices): ", "" },
        { "299 is read as a stream", ScriptedReply::stream({ chat_delta_line("ok"), "data: [DONE]\n" }, 299), "openrouter",
            Expect::RemovedAfter, "ok", std::nullopt, "ok" },
        { "an error body in its charset", latin1_error, "openrouter", Expect::RemovedBefore, {},
            "API error (500 Internal Server Error): caf\xC3\xA9", "" },
        { "an error body that cannot be read", unreadable_error, "openrouter", Expect::RemovedBefore, {},
            "API error (503 Service Unavailable): Unknown error", "" },
        { "empty 2xx body", ScriptedReply::stream({}), "openrouter", Expect::RemovedAfter, {}, std::nullopt, "" },
        // The connection closed mid-answer: what came is not the whole answer.
        { "OpenRouter text without [DONE]", ScriptedReply::stream({ chat_delta_line("Half of "), chat_delta_line("it") }), "openrouter",
            Expect::RemovedAfter, "Half of it", std::string(morvantix::k_broken_off_error), "" },
        { "OpenAI deltas without response.completed", ScriptedReply::stream({ test_support::responses_delta_line("Half"),
            data_line({ { "type", "response.output_text.done" }, { "text", "Half" } }) }),
            "openai", Expect::RemovedAfter, "Half", std::string(morvantix::k_broken_off_error), "" },
        { "OpenAI ended early by the provider's token limit", ScriptedReply::stream({ test_support::responses_delta_line("Hal"),
            data_line({ { "type", "response.incomplete" }, { "response", { { "status", "incomplete" } } } }) }),
            "openai", Expect::RemovedAfter, "Hal", std::nullopt, "Hal" },
        { "reset in the middle of the body", reset, "openrouter", Expect::RemovedAfter, "a",
            "Stream error: error reading response body for url (" + url + ")", "" },
        { "OpenRouter error chunk in a 200 reply", ScriptedReply::stream({ chat_delta_line("Hi"),
            data_line({ { "error", { { "message", "Provider returned error" } } }, { "choices", { { { "delta", { { "content", "" } } }, { "finish_reason", "error" } } } } }),
            "data: [DONE]\n" }),
            "openrouter", Expect::RemovedBefore, "Hi", "Provider returned error", "" },
        { "OpenAI error event after deltas", ScriptedReply::stream({ test_support::responses_delta_line("a"),
            data_line({ { "type", "error" }, { "error", { { "message", "overloaded" } } } }) + "data: [DONE]\n" }),
            "openai", Expect::RemovedBefore, "a", "overloaded", "" },
        { "OpenAI response.failed", ScriptedReply::stream({ data_line({ { "type", "response.failed" } }) }), "openai", Expect::RemovedBefore,
            {}, "Response failed", "" },
        { "OpenAI error without a type", ScriptedReply::stream({ data_line({ { "error", { { "code", "x" } } } }) }), "openai",
            Expect::RemovedBefore, {}, "Unknown API error", "" },
        { "OpenAI completed without usage", ScriptedReply::stream({ test_support::responses_delta_line("a"),
            data_line({ { "type", "response.completed" }, { "response", { { "output", Json::array() } } } }) }),
            "openai", Expect::RemovedAfter, "a", std::nullopt, "a" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_default(c.reply);
        if (c.reply.reset_at_end) {
            // The reset follows the first line's token.
            auto recorded = run_stream(make_run(server.origin(), c.provider), c.order, [&](StreamMessage const& m) {
                // The reset is let go only once the token has reached the sink. A TCP reset can
                // discard bytes the client has not read yet, and the expected "a" would then be
                // lost.
                if (!m.is_terminal())
                    server.release();
            });
            EXPECT_EQ(recorded.streamed(), c.streamed);
            EXPECT_EQ(recorded.error(), c.error);
            continue;
        }
        auto recorded = run_stream(make_run(server.origin(), c.provider), c.order);
        EXPECT_EQ(recorded.streamed(), c.streamed);
        // Compares optionals, so a case without an error also fails if the run reports one.
        EXPECT_EQ(recorded.error(), c.error);
        if (!c.error) {
            // ASSERT because the lines below dereference the pointer; a failure here leaves the
            // whole test, so the later cases do not run.
            ASSERT_NE(recorded.complete(), nullptr);
            EXPECT_EQ(recorded.complete()->text, c.text);
            EXPECT_EQ(recorded.complete()->stats.tokens, TokenCounts {});
        }
    }
}

TEST(LlmStreamRun, SendFailuresSendNothingAndShowNoSecret)
{
    test_support::RefusingPort refusing;
    auto origin = refusing.origin();
    auto refused = run_stream(make_run(origin), Expect::RemovedBefore);
    // Built with the function under use rather than written out, because request_failed_text
    // shortens some descriptions depending on their url, and this origin is known only at run
    // time.
    auto expected = morvantix::request_failed_text("error sending request for url (" + origin + "/api/v1/chat/completions)");
    EXPECT_EQ(refused.error(), expected);

    ProviderDouble server;
    server.set_default(ScriptedReply::stream({ "data: [DONE]\n" }));
    // Each key holds a control character, which must not get into the Authorization header: the CR
    // LF one would otherwise start a header of its own. The tab is refused as well, although HTTP
    // allows it inside a header value.
    for (std::string key : { "sk-a\r\nX-Evil: 1", "sk-\x01", "sk-a\nb", "sk-a\tb" }) {
        auto run = make_run(server.origin(), "openai");
        run.api_key = key;
        auto recorded = run_stream(std::move(run), Expect::RemovedBefore);
        ASSERT_TRUE(recorded.error().has_value());
        EXPECT_TRUE(recorded.error()->starts_with("Request failed: ")) << *recorded.error();
        // Every key in the list begins with "sk-", so this one search finds a leak of any of them,
        // even a cut-off one.
        EXPECT_EQ(recorded.error()->find("sk-"), std::string::npos);
    }
    // Covers all four keys at once: the runs failed before any request arrived at the server.
    EXPECT_TRUE(server.requests().empty());
}

// A provider that echoes the key (one that looks like no key pattern) in its
// error: no message and no debug-log line of the run carries it.
TEST(LlmStreamRun, AKeyEchoedByTheProviderIsMasked)
{
    // Has to exist before the first run so that the log lines of every case are captured.
    test_support::LogCapture log;
    ProviderDouble server;
    std::string const key = "Quill7Harbor3Lantern";
    std::string const echoed = "Invalid key " + key + " supplied";
    struct Case {
        char const* name;
        std::string provider;
        ScriptedReply reply;
        std::string error;
    };
    // The key comes back by each path that carries provider text: a status error's body, the error
    // events of both routes, and an event's type. In the last case the type line is there for the
    // log, and the plain "no" error after it ends the run.
    Case const cases[] {
        { "401 body", "openrouter", ScriptedReply::document(401, Json { { "error", { { "message", echoed } } } }.dump()),
            R"(API error (401 Unauthorized): {"error":{"message":"Invalid key [REDACTED] supplied"}})" },
        { "OpenRouter error chunk", "openrouter", ScriptedReply::stream({ data_line({ { "error", { { "message", echoed } } } }) }),
            "Invalid key [REDACTED] supplied" },
        { "OpenAI error event", "openai", ScriptedReply::stream({ data_line({ { "type", "error" }, { "error", { { "message", echoed } } } }) }),
            "Invalid key [REDACTED] supplied" },
        { "OpenAI response.failed", "openai",
            ScriptedReply::stream({ data_line({ { "type", "response.failed" }, { "response", { { "error", { { "message", echoed } } } } } }) }),
            "Invalid key [REDACTED] supplied" },
        { "OpenAI error without a type", "openai", ScriptedReply::stream({ data_line({ { "error", { { "message", echoed } } } }) }),
            "Invalid key [REDACTED] supplied" },
        { "event types in the log", "openai",
            ScriptedReply::stream({ data_line({ { "type", key } }), data_line({ { "type", "error" }, { "error", { { "message", "no" } } } }) }), "no" },
    };
    for (auto const& c : cases) {
        server.set_default(c.reply);
        auto run = make_run(server.origin(), c.provider);
        run.api_key = key;
        auto recorded = run_stream(std::move(run), Expect::RemovedBefore);
        EXPECT_EQ(recorded.error(), c.error) << c.name;
    }
    auto lines = log.messages();
    // Without this the loop below would pass on an empty log.
    EXPECT_FALSE(lines.empty());
    for (auto const& line : lines)
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    // The exact line shows that the type was logged and masked, not merely left out. Its length is
    // still that of the line with the real key.
    EXPECT_NE(std::ranges::find(lines, "Chunk 1: type=[REDACTED], length=" + std::to_string(data_line({ { "type", key } }).size() - 6)), lines.end());
}

TEST(LlmStreamRun, RequestFailedTextStaysOffTheFallbackWords)
{
    struct Case {
        std::string description;
        std::string text;
    };
    // There are three outcomes. The first url is kept whole; the next three descriptions are cut
    // down to the general "error sending request", and of the HTTP/2 one not a word remains; in
    // the last, CR and LF each become a space, which gives two spaces between the words.
    Case const cases[] {
        { "error sending request for url (https://api.openai.com/v1/responses)",
            "Request failed: error sending request for url (https://api.openai.com/v1/responses)" },
        { "error sending request for url (http://127.0.0.1:40312/v1/responses)", "Request failed: error sending request" },
        { "error sending request for url (https://Streams.example/v1/responses)", "Request failed: error sending request" },
        { "HTTP/2 stream 1 was not closed cleanly", "Request failed: error sending request" },
        { "two\r\nlines", "Request failed: two  lines" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::request_failed_text(c.description), c.text) << c.description;
}

TEST(LlmStreamRun, CancelBeforeTheFirstChunk)
{
    ProviderDouble server;
    auto reply = ScriptedReply::stream({});
    reply.stall();
    reply.write(chat_delta_line("never"));
    reply.write("data: [DONE]\n");
    server.set_default(reply);
    auto run = make_run(server.origin());
    auto id = run.request_id;
    auto cancel = run.cancel;
    std::promise<Recorded> done;
    std::thread task([&] { done.set_value(run_stream(std::move(run), Expect::RemovedBefore)); });
    // Waits until the reply is held up, so the cancel meets a transfer in progress and not a run
    // that has yet to connect.
    ASSERT_TRUE(server.wait_for_stalls(1));
    EXPECT_TRUE(ActiveStreamRegistry::global().cancel(id));
    // The delta "never" can be written only from here on, after the cancel, so any streamed text
    // would mean the run read on.
    server.release();
    task.join();
    auto recorded = done.get_future().get();
    EXPECT_TRUE(recorded.streamed().empty());
    EXPECT_EQ(recorded.error(), "Request cancelled");
}

// A cancel is answered the same until the run has removed its entry (the run
// ends soon after the first, so this is the registry's own part).
TEST(LlmStreamRun, TheRegistryAnswersEveryCancelUntilTheEntryGoes)
{
    // A registry of its own, apart from the global one, so no run can remove the entry between the
    // calls.
    ActiveStreamRegistry registry;
    auto flag = std::make_shared<shell::http::Cancellation>();
    registry.insert("a-run", flag);
    EXPECT_TRUE(registry.cancel("a-run"));
    EXPECT_TRUE(registry.cancel("a-run")) << "a second cancel is answered the same";
    EXPECT_TRUE(flag->is_cancelled());
    // Ids are matched with their letter case.
    EXPECT_FALSE(registry.cancel("A-RUN"));
    registry.remove("a-run");
    EXPECT_FALSE(registry.cancel("a-run"));
}

// A cancel ends the run at once whatever the transfer waits for. Each stall
// below lasts until the test releases it, which it does only after the run
// has ended (or, when the cancel is not seen, after a generous wait).
TEST(LlmStreamRun, CancelEndsAStalledTransferAndClosesItsConnection)
{
    auto before_head = ScriptedReply::stream({ chat_delta_line("late"), "data: [DONE]\n" });
    before_head.stall_before_head = true;
    auto in_body = ScriptedReply::stream({ chat_delta_line("a") });
    in_body.stall().write(chat_delta_line("late") + "data: [DONE]\n");
    ScriptedReply in_error_body;
    in_error_body.status = 500;
    in_error_body.content_length = 64;
    // The first part is 9 bytes and the spaces are 55, together the 64 announced. During the stall
    // the client therefore knows that the error body is not finished and goes on waiting.
    in_error_body.write(R"({"error":)").stall().write(std::string(55, ' '));
    struct Case {
        char const* phase;
        ScriptedReply reply;
    };
    Case const cases[] { { "waiting for the head", before_head }, { "in a 2xx body", in_body }, { "in an error body", in_error_body } };
    for (auto const& c : cases) {
        // A new server for each case, so the counts of stalls and closed stalls start from zero.
        ProviderDouble server;
        server.set_default(c.reply);
        auto run = make_run(server.origin());
        auto id = run.request_id;
        auto finished = std::async(std::launch::async, [run = std::move(run)]() mutable { return run_stream(std::move(run), Expect::RemovedBefore); });
        ASSERT_TRUE(server.wait_for_stalls(1)) << c.phase;
        EXPECT_TRUE(ActiveStreamRegistry::global().cancel(id)) << c.phase;
        // EXPECT and not ASSERT: returning here would skip the release, and the future's
        // destructor would then wait for a run that is still stalled.
        EXPECT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.phase << ": the run waited for the provider";
        // Checked before the release, while the server is still holding the reply, so the closing
        // must have come from the client's side.
        EXPECT_TRUE(server.wait_for_closed_stalls(1, std::chrono::seconds(20))) << c.phase << ": the connection stayed open";
        server.release();
        auto recorded = finished.get();
        EXPECT_EQ(recorded.error(), "Request cancelled") << c.phase;
        // Only "late" is ruled out. In the 2xx case "a" was written before the stall, but whether
        // the client had handled it when the cancel came is a matter of timing.
        EXPECT_EQ(recorded.streamed().find("late"), std::string::npos) << c.phase;
    }
}

// The last chunk completes the body its length announced: a cancel made while
// it is handled comes after the end and is never seen.
TEST(LlmStreamRun, CancelAfterTheLastChunkStillCompletes)
{
    ProviderDouble server;
    auto body = chat_delta_line("a") + chat_delta_line("b") + "data: [DONE]\n";
    auto reply = ScriptedReply::stream({ body });
    // With the length announced, the client knows the body is over at its last byte and has no
    // need to wait for the connection to close.
    reply.content_length = body.size();
    server.set_default(reply);
    auto run = make_run(server.origin());
    auto id = run.request_id;
    // RemovedAfter makes run_stream cancel once more at the terminal message. That is answered
    // true as well, since the entry stays until Complete has been sent.
    auto recorded = run_stream(std::move(run), Expect::RemovedAfter, [&](StreamMessage const& m) {
        auto* token = std::get_if<StreamMessage::Token>(&m.value);
        if (token && token->delta == "b")
            EXPECT_TRUE(ActiveStreamRegistry::global().cancel(id));
    });
    ASSERT_NE(recorded.complete(), nullptr);
    EXPECT_EQ(recorded.complete()->text, "ab");
}

TEST(LlmStreamRun, DurationCoversTheProvidersWait)
{
    ProviderDouble server;
    auto reply = ScriptedReply::stream({ chat_delta_line("a"), "data: [DONE]\n" });
    reply.stall_before_head = true;
    server.set_default(reply);
    std::promise<Recorded> done;
    // make_run is called inside the thread, so the start time is taken before the request reaches
    // the server and the stall begins.
    std::thread task([&] { done.set_value(run_stream(make_run(server.origin()), Expect::RemovedAfter)); });
    ASSERT_TRUE(server.wait_for_stalls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.release();
    task.join();
    auto recorded = done.get_future().get();
    ASSERT_NE(recorded.complete(), nullptr);
    // Only a lower bound: sleep_for waits at least the 300 ms, and connecting and scheduling add
    // to it.
    EXPECT_GE(recorded.complete()->stats.duration, 300u);
}

TEST(LlmStreamRun, MessagesAsJson)
{
    using morvantix::stream_message_json;
    // The expected strings fix the order of the keys too: "event" stands before "data", which is
    // not alphabetical.
    EXPECT_EQ(stream_message_json({ StreamMessage::Token { "Hel" } }).dump(), R"({"event":"Token","data":{"delta":"Hel"}})");
    EXPECT_EQ(stream_message_json({ StreamMessage::Complete { "Hello", { { 9, 4, 5 }, 812 } } }).dump(),
        R"({"event":"Complete","data":{"text":"Hello","stats":{"tokens":{"total":9,"input":4,"output":5},"duration":812}}})");
    EXPECT_EQ(stream_message_json({ StreamMessage::Error { "Request cancelled" } }).dump(), R"({"event":"Error","data":{"error":"Request cancelled"}})");
}

// The text the channel sends is the tree's writing, byte for byte, whatever
// the text holds: each byte below 0x80 alone and at every place of a run
// longer than a word, UTF-8, and malformed UTF-8 (replaced as the tree does).
TEST(LlmStreamRun, MessagesAsTextAreTheTreesWriting)
{
    // The NUL needs the counting constructor, as a literal would end at it. The malformed entries
    // are a stray FF, sequences cut short after one and two bytes, an encoded surrogate (ED A0
    // 80), an overlong form (C0 AF) and a value above U+10FFFF (F4 90 80 80). The last two are
    // long texts: 100 backslashes, which double when escaped, and 3000 plain letters before a
    // single quote.
    std::vector<std::string> texts { "", "Hel", std::string(1, '\0'), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xE2\x80\xA8", "a\xFF", "\xC3",
        "\xE2\x82", "\xED\xA0\x80 x", "\xC0\xAF", "\xF4\x90\x80\x80", std::string(100, '\\'), std::string(3000, 'w') + "\"" };
    for (int byte = 0; byte < 0x80; ++byte) {
        texts.emplace_back(1, char(byte));
        // Seventeen is two 8-byte words and one byte over, so the byte visits each offset of both
        // words and the remainder. Each of the 128 values gives 18 texts, 2304 in all besides the
        // list above.
        for (std::size_t at = 0; at < 17; ++at) {
            std::string text(17, 'x');
            text[at] = char(byte);
            texts.push_back(text);
        }
    }
    auto tree_text = [](StreamMessage const& message) {
        // Compact output with UTF-8 left unescaped. The replace handler is needed because dump()
        // by default throws on malformed UTF-8.
        return morvantix::stream_message_json(message).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    };
    for (auto const& text : texts) {
        // Here non-ASCII characters are escaped, so that the trace stays readable for control
        // bytes and broken text.
        SCOPED_TRACE(shell::Json(text).dump(-1, ' ', true, shell::Json::error_handler_t::replace));
        StreamMessage token { StreamMessage::Token { text } };
        EXPECT_EQ(morvantix::stream_message_text(token), tree_text(token));
        StreamMessage error { StreamMessage::Error { text } };
        EXPECT_EQ(morvantix::stream_message_text(error), tree_text(error));
    }
    StreamMessage complete { StreamMessage::Complete { "a\nb", { { 9, 4, 5 }, 812 } } };
    EXPECT_EQ(morvantix::stream_message_text(complete), tree_text(complete));
}

TEST(LlmStreamRun, DurationIsWholeMillisecondsRoundedDown)
{
    // 1999600 microseconds are 1999.6 ms and give 1999; 999999 nanoseconds fall just short of one
    // and give 0.
    EXPECT_EQ(morvantix::whole_milliseconds(std::chrono::microseconds(1999600)), 1999u);
    EXPECT_EQ(morvantix::whole_milliseconds(std::chrono::nanoseconds(999999)), 0u);
    // The result is unsigned, so a negative span has to be held at 0 or it would turn into a huge
    // number. A start time that lies in the future, as in the next check, is the same case.
    EXPECT_EQ(morvantix::whole_milliseconds(std::chrono::seconds(-1)), 0u);
    EXPECT_EQ(morvantix::elapsed_milliseconds(std::chrono::steady_clock::now() + std::chrono::seconds(5)), 0u);
}
