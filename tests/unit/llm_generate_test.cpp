// `generate_llm` through the command entry, against the provider double.
#include "support/harness.hpp"
#include "support/llm_test_support.hpp"
#include "support/provider_double.hpp"

#include <app/dispatcher.hpp>
#include <llm/provider_request.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

using test_support::Json;
using test_support::ProviderDouble;
using test_support::ScriptedReply;

namespace {

// Runs the command against a local server. The server is declared first because members are built
// in that order and the harness's setup asks for its origin; in the reverse order of destruction
// it also outlives the harness.
struct GenerateHarness {
    ProviderDouble server;
    test_support::Harness harness { [](shell::Builder& builder) { builder.invoke_handler(morvantix::invoke_handler); },
        [this](shell::Context& context) {
            // Both provider routes lead to the same double, so a test tells them apart by the
            // request's path, not by its host.
            context.config.api_origins = { server.origin(), server.origin() };
        } };

    // The calls are made in the name of the "prompt" window, which therefore has to be there
    // before the first one.
    GenerateHarness() { harness.create_window("prompt"); }

    test_support::CallResult generate(Json args) { return harness.call("prompt", "generate_llm", std::move(args)); }
};

// Holds only the basic arguments, with no request id and none of the optional settings. Tests add
// or overwrite keys in the returned object.
Json generate_args(std::string provider)
{
    return { { "apiKey", "sk-test" }, { "provider", std::move(provider) }, { "model", "m" }, { "promptTemplate", "Summarise" },
        { "text", "abc" } };
}

Json chat_reply(Json content, Json usage = nullptr)
{
    // The doubled braces matter: the inner pair makes an object with the key "message", the outer
    // one an array around it. A null usage leaves the key out altogether instead of sending null.
    Json reply { { "id", "gen-1" }, { "choices", { { { "message", { { "role", "assistant" }, { "content", std::move(content) } } } } } } };
    if (!usage.is_null())
        reply["usage"] = std::move(usage);
    return reply;
}

// The expected answer without the duration, which differs from run to run. The table test
// therefore compares text and tokens one by one and checks only the form of the duration.
Json result(std::string text, std::uint64_t total, std::uint64_t input, std::uint64_t output)
{
    return { { "text", std::move(text) }, { "tokens", { { "total", total }, { "input", input }, { "output", output } } } };
}

} // namespace

TEST(LlmGenerate, RepliesAndErrors)
{
    GenerateHarness h;
    Json const chat_usage { { "total_tokens", 12 }, { "prompt_tokens", 10 }, { "completion_tokens", 2 } };
    // The reasoning item adds nothing to the answer, and the two output_text parts are joined
    // without a separator, "Hel" and "lo" giving "Hello". This API calls its counts input_tokens
    // and output_tokens, where chat usage has prompt_tokens and completion_tokens.
    Json const responses_reply { { "output",
                                     { { { "type", "reasoning" }, { "summary", Json::array() } },
                                         { { "type", "message" }, { "content", { { { "type", "output_text" }, { "text", "Hel" } }, { { "type", "output_text" }, { "text", "lo" } } } } } } },
        { "usage", { { "total_tokens", 30 }, { "input_tokens", 10 }, { "output_tokens", 20 } } } };
    auto broken = ScriptedReply::document(200, "{\"choices\":");
    // The header announces 500 bytes but only 11 follow, so reading the body fails before any JSON
    // is parsed. With status 200 that gives the error with the url; with 429, as set up below, the
    // status is kept and the body is replaced by "Unknown error".
    broken.content_length = 500;
    auto unreadable_error = ScriptedReply::document(429, "{\"err");
    unreadable_error.content_length = 500;
    std::string const chat_url = h.server.origin() + "/api/v1/chat/completions";
    struct Case {
        char const* name;
        std::string provider;
        ScriptedReply reply;
        std::string path;
        // The kind of value decides the check: a string is an error text, an object a result.
        Json expected; // a result, or the error text
    };
    // Only the exact lower-case "openrouter" takes the chat route; other names, even the empty
    // one, take the Responses route. A reply in the wrong format is no error but gives an empty
    // text and zero counts. The counts stand or fall together: with a total of 12.0, the whole
    // numbers 10 and 2 become 0 as well. An error body is passed on as it came, down to a trailing
    // space, except for a leading byte order mark.
    Case const cases[] {
        { "chat with usage", "openrouter", ScriptedReply::document(200, chat_reply("Hi", chat_usage).dump()), "/api/v1/chat/completions",
            result("Hi", 12, 10, 2) },
        { "chat without usage", "openrouter", ScriptedReply::document(200, chat_reply("Hi").dump()), "/api/v1/chat/completions",
            result("Hi", 0, 0, 0) },
        { "responses", "openai", ScriptedReply::document(200, responses_reply.dump()), "/v1/responses", result("Hello", 30, 10, 20) },
        { "capital letters take the OpenAI route", "OpenRouter", ScriptedReply::document(200, responses_reply.dump()), "/v1/responses",
            result("Hello", 30, 10, 20) },
        { "the empty provider too", "", ScriptedReply::document(200, chat_reply("Hi", chat_usage).dump()), "/v1/responses",
            result("", 0, 0, 0) },
        { "a Responses reply on the chat route", "openrouter", ScriptedReply::document(200, responses_reply.dump()),
            "/api/v1/chat/completions", result("", 0, 0, 0) },
        { "only an error object", "openrouter", ScriptedReply::document(200, R"({"error":{"message":"x","code":400}})"),
            "/api/v1/chat/completions", result("", 0, 0, 0) },
        { "fractional counts", "openrouter",
            ScriptedReply::document(200, R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"total_tokens":12.0,"prompt_tokens":10,"completion_tokens":2}})"),
            "/api/v1/chat/completions", result("Hi", 0, 0, 0) },
        { "401 with a JSON body", "openrouter", ScriptedReply::document(401, R"({"error": {"message": "No auth"}} )"), "/api/v1/chat/completions",
            R"(API error (401 Unauthorized): {"error": {"message": "No auth"}} )" },
        { "404 with an empty body", "openai", ScriptedReply::document(404, ""), "/v1/responses", "API error (404 Not Found): " },
        { "599", "openai", ScriptedReply::document(599, "busy", "text/plain"), "/v1/responses", "API error (599 <unknown status code>): busy" },
        { "an error body with a BOM", "openai", ScriptedReply::document(500, "\xEF\xBB\xBFoops", "text/plain; charset=iso-8859-1"),
            "/v1/responses", "API error (500 Internal Server Error): oops" },
        { "an error body that cannot be read", "openai", unreadable_error, "/v1/responses",
            "API error (429 Too Many Requests): Unknown error" },
        { "HTML as a 200 body", "openrouter", ScriptedReply::document(200, "<html><body>hi</body></html>", "text/html"),
            "/api/v1/chat/completions", "Failed to parse response: error decoding response body" },
        { "empty 200 body", "openrouter", ScriptedReply::document(200, ""), "/api/v1/chat/completions",
            "Failed to parse response: error decoding response body" },
        { "body broken off", "openrouter", broken, "/api/v1/chat/completions",
            "Failed to parse response: error reading response body for url (" + chat_url + ")" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        // Queued before the call, because generate() returns only with the answer.
        h.server.queue(c.reply);
        auto answer = h.generate(generate_args(c.provider));
        // The server is shared by all rows, so its request list grows by one for each of them. Row
        // i finds its own request at index i, which holds only while each call sends exactly one
        // request.
        ASSERT_TRUE(h.server.wait_for_requests(i + 1)) << c.name;
        auto request = h.server.requests().at(i);
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(Json::parse(request.body)["stream"], false) << c.name;
        if (c.expected.is_string()) {
            EXPECT_FALSE(answer.ok) << c.name;
            EXPECT_EQ(answer.value, c.expected) << c.name;
            continue;
        }
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
        // As the page reads it: "text", then "stats" with "tokens" before "duration".
        auto text = answer.value.dump();
        EXPECT_TRUE(std::regex_match(text,
            std::regex(R"(\{"text":"[^"]*","stats":\{"tokens":\{"total":\d+,"input":\d+,"output":\d+\},"duration":\d+\}\})")))
            << text;
        EXPECT_EQ(answer.value["text"], c.expected["text"]) << c.name;
        EXPECT_EQ(answer.value["stats"]["tokens"], c.expected["tokens"]) << c.name;
        EXPECT_TRUE(answer.value["stats"]["duration"].is_number_unsigned()) << c.name;
    }
}

TEST(LlmGenerate, SendFailuresAndArguments)
{
    GenerateHarness h;
    auto args = generate_args("openai");
    // A line break in the key would end the Authorization header and begin another one. The call
    // has to fail before anything is sent, and its error text must not contain the key.
    args["apiKey"] = "sk-a\r\nX-Injected: yes";
    auto bad_key = h.generate(args);
    EXPECT_FALSE(bad_key.ok);
    ASSERT_TRUE(bad_key.value.is_string()) << bad_key.value;
    EXPECT_TRUE(bad_key.value.get<std::string>().starts_with("Request failed: ")) << bad_key.value;
    EXPECT_EQ(bad_key.value.get<std::string>().find("sk-a"), std::string::npos);

    // maxTokens has to be a whole number that is not negative. Both values are refused while the
    // arguments are read, so no request is made.
    for (Json max_tokens : { Json(1.5), Json(-1) }) {
        auto a = generate_args("openrouter");
        a["maxTokens"] = max_tokens;
        auto answer = h.generate(a);
        EXPECT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string()) << answer.value;
        EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `maxTokens` for command `generate_llm`: ")) << answer.value;
    }
    // The later lookups at(0) and at(1) also rely on the list being empty at this point.
    EXPECT_TRUE(h.server.requests().empty()) << "none of these was sent";

    // With routing sort and pinned provider null there is no "provider"; "temperature" 1 goes as 1.0.
    h.server.queue(ScriptedReply::document(200, chat_reply("Hi").dump()));
    auto a = generate_args("openrouter");
    a["routingSort"] = nullptr;
    a["pinnedProvider"] = nullptr;
    a["temperature"] = 1;
    ASSERT_TRUE(h.generate(a).ok);
    auto body = h.server.requests().at(0).body;
    EXPECT_EQ(body.find("\"provider\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"temperature\":1.0"), std::string::npos) << body;
    // The user's message is the template, an empty line and the text, in that order, as the second
    // entry of the messages.
    EXPECT_EQ(Json::parse(body)["messages"][1]["content"], "Summarise\n\nabc");

    // An empty key is sent as "Bearer " and nothing after it.
    h.server.queue(ScriptedReply::document(401, "{\"error\":\"missing key\"}"));
    auto empty = generate_args("openai");
    empty["apiKey"] = "";
    auto refused_key = h.generate(empty);
    EXPECT_EQ(refused_key.value, "API error (401 Unauthorized): {\"error\":\"missing key\"}");
    // The search includes the line breaks on both sides, so it matches only if the header's value
    // ends right after "Bearer" and its space.
    EXPECT_NE(h.server.requests().at(1).head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << h.server.requests().at(1).head;
}

TEST(LlmGenerate, AKeyEchoedByTheProviderIsMasked)
{
    GenerateHarness h;
    // This key lacks the "sk-" prefix of the other tests, so a mask that looked only for that
    // prefix would miss it. Only the key itself is replaced; the rest of the provider's body must
    // come through unchanged.
    std::string const key = "Quill7Harbor3Lantern";
    auto args = generate_args("openrouter");
    args["apiKey"] = key;
    h.server.queue(ScriptedReply::document(401, R"({"error": {"message": "Invalid key )" + key + R"( supplied"}})"));
    auto answer = h.generate(args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, R"(API error (401 Unauthorized): {"error": {"message": "Invalid key [REDACTED] supplied"}})");
}

TEST(LlmGenerate, ConnectionRefused)
{
    // Declared before the harness, whose setup takes the origin from it by reference.
    // GenerateHarness is no use here, since its origins lead to a server that answers.
    test_support::RefusingPort refusing;
    test_support::Harness harness { [](shell::Builder& builder) { builder.invoke_handler(morvantix::invoke_handler); },
        [&refusing](shell::Context& context) {
            context.config.api_origins = { refusing.origin(), refusing.origin() };
        } };
    harness.create_window("prompt");
    auto answer = harness.call("prompt", "generate_llm", generate_args("openai"));
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << answer.value;
    auto text = answer.value.get<std::string>();
    EXPECT_EQ(text, morvantix::request_failed_text("error sending request for url (" + refusing.origin() + "/v1/responses)"));
    // The error has to stay on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// No request id, no registry entry: cancel_llm has no hold on it, and the
// duration covers the provider's wait.
TEST(LlmGenerate, CancelHasNoHoldAndTheDurationCoversTheWait)
{
    GenerateHarness h;
    auto slow = ScriptedReply::document(200, chat_reply("late").dump());
    // The double takes the request but sends not even the status line until release() is called,
    // so the call stays open for as long as the test needs.
    slow.stall_before_head = true;
    h.server.queue(slow);

    // The responder shares ownership of the result and its mutex, because a failed ASSERT leaves
    // the test early while the reply may still arrive.
    auto reply = std::make_shared<std::optional<test_support::CallResult>>();
    auto mutex = std::make_shared<std::mutex>();
    // Built by hand because harness.call() returns only once the answer is there, and this test
    // has to act while the call is still open.
    shell::Invoke call;
    call.command = "generate_llm";
    call.payload = generate_args("openrouter");
    call.window_label = call.webview_label = "prompt";
    call.origin = shell::PageOrigin { shell::OriginKind::Local, "app://localhost" };
    call.responder = shell::Responder([reply, mutex](shell::Reply r) {
        std::lock_guard lock(*mutex);
        *reply = test_support::CallResult { r.ok, r.value };
    });
    h.harness.app().host().handle_invoke(std::move(call));
    // Makes sure the request has reached the provider before the cancel. Otherwise "Request not
    // found" could just mean that the call had not begun.
    ASSERT_TRUE(h.server.wait_for_stalls(1));

    auto cancel = h.harness.call("prompt", "cancel_llm", { { "requestId", "00000000-0000-4000-8000-000000000000" } });
    EXPECT_EQ(cancel.value, "Request not found");
    // Sets the lower bound checked at the end: the call was already waiting when the sleep began,
    // so its duration must be at least 300 ms. There is no upper bound, so a slow machine does no
    // harm.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    h.server.release();
    // The condition takes the lock only for each look, so the responder can store its reply in
    // between. The lock for the final checks is taken after the pumping, since a std::mutex must
    // not be locked twice by the same thread.
    ASSERT_TRUE(h.harness.backend().pump_until([&] {
        std::lock_guard lock(*mutex);
        return reply->has_value();
    }, std::chrono::seconds(30)));
    std::lock_guard lock(*mutex);
    ASSERT_TRUE((*reply)->ok) << (*reply)->value;
    EXPECT_EQ((*reply)->value["text"], "late");
    EXPECT_GE((*reply)->value["stats"]["duration"].get<std::uint64_t>(), 300u);
}

namespace {

// Reads the process's own thread count from Linux's /proc. "Threads:" is eight characters long, so
// a line "Threads:\t17" leaves "\t17", and stoul skips the tab. Without such a line the result is
// 0.
std::size_t thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            return std::stoul(line.substr(8));
    }
    return 0;
}

} // namespace

// Calls that wait for the provider hold no worker thread: one request after
// the other reaches the stalled provider, and the pool never grows for them.
TEST(LlmGenerate, WaitingCallsHoldNoWorker)
{
    for (std::string command : { "generate_llm", "stream_llm" }) {
        SCOPED_TRACE(command);
        // A new harness and server for each command, so the threads and stalls of the first round
        // are not counted in the second.
        GenerateHarness h;
        auto stalled = ScriptedReply::document(200, chat_reply("late").dump());
        stalled.stall_before_head = true;
        h.server.set_default(stalled);
        constexpr std::size_t calls = 12;
        auto answered = std::make_shared<std::atomic<std::size_t>>(0);
        std::size_t before = 0;
        for (std::size_t i = 0; i < calls; ++i) {
            shell::Invoke call;
            call.command = command;
            call.payload = generate_args("openrouter");
            // Each call names a channel of its own, numbered from 1. Both commands get the same
            // arguments.
            std::get<Json>(call.payload)["onMessage"] = { { "__channel__", i + 1 } };
            call.window_label = call.webview_label = "prompt";
            call.origin = shell::PageOrigin { shell::OriginKind::Local, "app://localhost" };
            call.responder = shell::Responder([answered](shell::Reply) { ++*answered; });
            h.harness.app().host().handle_invoke(std::move(call));
            // Stalls are not released within the loop, so reaching i + 1 of them means that all
            // calls so far are waiting at the provider at once. If waiting calls used up the
            // workers, a later one would not get there and this would fail.
            ASSERT_TRUE(h.server.wait_for_stalls(i + 1));
            // Counted once the first call is under way: the transfer thread is there by then.
            if (i == 0)
                before = thread_count();
        }
        // The double serves each connection on a thread of its own; nothing else may be added.
        auto added = thread_count() - before;
        // The first call is already part of `before`, so the other 11 bring 11 server threads, and
        // one more is allowed: 12 at most. A worker held by each waiting call would bring it to
        // about 22.
        EXPECT_LE(added, (calls - 1) + 1) << "threads went from " << before << " to " << thread_count();
        h.server.release();
        if (command == "generate_llm") {
            EXPECT_TRUE(h.harness.backend().pump_until([&] { return *answered == calls; }, std::chrono::seconds(30)));
        }
    }
}
