// `stream_llm` and `cancel_llm` through the command entry a page's call
// takes: the request id, the channel's messages in order, the arguments.
#include "support/harness.hpp"
#include "support/llm_test_support.hpp"
#include "support/provider_double.hpp"

#include <app/dispatcher.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using test_support::chat_delta_line;
using test_support::Json;
using test_support::ProviderDouble;
using test_support::ScriptedReply;

namespace {

// Runs the commands inside a test shell against a scripted provider. The server is declared first
// because members are built in that order and destroyed in reverse, so it exists before the
// harness setup asks for its origin and outlives the harness.
struct LlmHarness {
    ProviderDouble server;
    test_support::Harness harness { [](shell::Builder& builder) { builder.invoke_handler(morvantix::invoke_handler); },
        [this](shell::Context& context) {
            // Both API origins lead to the same double, so a request reaches it whichever route
            // the provider name selects.
            context.config.api_origins = { server.origin(), server.origin() };
        } };

    // The helpers below make their calls from the window labelled "prompt", so it has to exist
    // before the first one.
    LlmHarness() { harness.create_window("prompt"); }

    // The messages pushed on one channel, in index order.
    std::vector<Json> messages(std::uint64_t channel)
    {
        // The list is rebuilt from all recorded pushes on each call, so a later call also sees
        // what has arrived since.
        std::vector<Json> out;
        for (auto const& [label, text] : harness.backend().pushes) {
            auto push = Json::parse(text);
            // A push without a channel member yields null here, which equals no channel number, so
            // it is skipped.
            if (push.value("channel", Json()) == channel) {
                // The index must equal the number of messages already collected, so a gap, a
                // repeat or a swap on the channel fails the test.
                EXPECT_EQ(push["index"], out.size());
                out.push_back(push["message"]);
            }
        }
        return out;
    }

    // Pumps until the channel carries a Complete or an Error.
    std::vector<Json> until_terminal(std::uint64_t channel)
    {
        // An empty channel means keep waiting, and so does one whose last message is a Token.
        auto ended = [&] {
            auto all = messages(channel);
            return !all.empty() && all.back()["event"] != "Token";
        };
        // Running out of the 30 seconds is recorded as a failure but does not stop the test; the
        // messages so far are still returned, so callers check the count before they index.
        EXPECT_TRUE(harness.backend().pump_until(ended, std::chrono::seconds(30)));
        return messages(channel);
    }

    test_support::CallResult stream(Json args) { return harness.call("prompt", "stream_llm", std::move(args)); }
    test_support::CallResult cancel(Json id) { return harness.call("prompt", "cancel_llm", { { "requestId", std::move(id) } }); }
};

// Holds just the members a call cannot do without plus the channel; sampling and routing options
// are left for the tests to add. The default provider gives the chat format, which is why later
// checks read "messages" and "max_tokens". The template turns "abc" into "Fix: abc".
Json stream_args(std::uint64_t channel, std::string provider = "openrouter")
{
    return { { "apiKey", "sk-test" }, { "provider", std::move(provider) }, { "model", "m" }, { "promptTemplate", "Fix: {{input}}" },
        { "text", "abc" }, { "onMessage", { { "__channel__", channel } } } };
}

} // namespace

TEST(LlmStreamCommand, AnswersTheIdThenTokensThenOneComplete)
{
    LlmHarness h;
    // The usage arrives on a line of its own with no choices, after the text, so the totals in the
    // Complete must be picked up from a chunk that adds no text.
    h.server.set_default(ScriptedReply::stream({ chat_delta_line("Hel"), chat_delta_line("lo"),
        test_support::data_line({ { "choices", Json::array() }, { "usage", { { "total_tokens", 9 }, { "prompt_tokens", 4 }, { "completion_tokens", 5 } } } }),
        "data: [DONE]\n" }));
    auto started = h.stream(stream_args(3));
    ASSERT_TRUE(started.ok) << started.value;
    ASSERT_TRUE(started.value.is_string());
    auto id = started.value.get<std::string>();
    // The shape of a random UUID in lower case: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;

    auto messages = h.until_terminal(3);
    // The increments come as one Token or two, as the body's pieces group them.
    ASSERT_GE(messages.size(), 2u);
    // Two increments give at most two Tokens, and the Complete makes three.
    ASSERT_LE(messages.size(), 3u);
    std::string streamed;
    // Stops one short of the end, since the last message is the Complete.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Token");
        // A Token carries "event" and "data" and nothing else, and its data just the delta.
        EXPECT_EQ(messages[i].size(), 2u);
        EXPECT_EQ(messages[i]["data"].size(), 1u);
        streamed += messages[i]["data"]["delta"].get<std::string>();
    }
    EXPECT_EQ(streamed, "Hello");
    auto const& complete = messages.back();
    auto const last_index = messages.size() - 1;
    EXPECT_EQ(complete["event"], "Complete");
    EXPECT_EQ(complete["data"]["text"], "Hello");
    EXPECT_EQ(complete["data"]["stats"]["tokens"], (Json { { "total", 9 }, { "input", 4 }, { "output", 5 } }));
    // The duration differs from run to run, so its type is checked and not its value.
    EXPECT_TRUE(complete["data"]["stats"]["duration"].is_number_unsigned());
    // As the page reads it: every member in the order the records give.
    auto const prefix = R"({"channel":3,"index":)" + std::to_string(last_index) + ",";
    // Searches the raw pushes, because the order of members can be read from the text but not from
    // a comparison of values. The comma that ends the prefix keeps index 1 from matching index 10.
    std::string complete_text;
    for (auto const& [label, text] : h.harness.backend().pushes) {
        if (text.starts_with(prefix))
            complete_text = text;
    }
    EXPECT_TRUE(std::regex_match(complete_text,
        std::regex(R"(\{"channel":3,"index":)" + std::to_string(last_index)
            + R"(,"message":\{"event":"Complete","data":\{"text":"Hello","stats":\{"tokens":\{"total":9,"input":4,"output":5\},"duration":\d+\}\}\}\})")))
        << complete_text;

    // The entry goes right after the Complete is sent.
    auto after = h.cancel(id);
    // A successful cancel means the entry is still registered, as the Complete can reach the page
    // a moment before the removal. The loop asks again every millisecond, up to 10000 times, until
    // the id is unknown.
    for (int tries = 0; after.ok && tries < 10000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        after = h.cancel(id);
    }
    EXPECT_EQ(after.value, "Request not found");

    // Message 0 is the system prompt, so the filled-in template is looked for in message 1.
    auto body = Json::parse(h.server.requests().at(0).body);
    EXPECT_EQ(body["messages"][1]["content"], "Fix: abc");
    EXPECT_EQ(body["stream"], true);
}

TEST(LlmStreamCommand, AnErrorEndsTheRunWithTheEntryAlreadyGone)
{
    LlmHarness h;
    // A plain document with a failing status instead of a stream: the error text must carry the
    // status, its reason phrase and the provider's body unchanged.
    h.server.set_default(ScriptedReply::document(401, R"({"error":{"message":"bad key"}})"));
    auto started = h.stream(stream_args(4));
    ASSERT_TRUE(started.ok) << started.value;
    auto messages = h.until_terminal(4);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Json { { "event", "Error" }, { "data", { { "error", R"(API error (401 Unauthorized): {"error":{"message":"bad key"}})" } } } }));
    // Asked once, without the retries used after a Complete: by the time the Error is seen the
    // entry must already be gone.
    EXPECT_EQ(h.cancel(started.value).value, "Request not found");
}

TEST(LlmStreamCommand, CancelStopsOneRunAndLeavesTheOther)
{
    LlmHarness h;
    auto reply = ScriptedReply::stream({});
    // The stall comes before any data, so both runs hang with nothing received until release()
    // lets the text and the end marker through.
    reply.stall();
    reply.write(chat_delta_line("x") + "data: [DONE]\n");
    h.server.set_default(reply);
    auto first = h.stream(stream_args(5));
    auto second = h.stream(stream_args(6));
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.value, second.value);
    // Both requests must have reached the stall before the cancel; otherwise the test could cancel
    // a run that has not yet connected and would not show that a waiting read is interrupted.
    ASSERT_TRUE(h.server.wait_for_stalls(2));

    // A cancel that finds its run answers null; the failures below answer with a text.
    EXPECT_EQ(h.cancel(first.value).value, nullptr);
    auto upper = first.value.get<std::string>();
    std::ranges::transform(upper, upper.begin(), [](char c) { return char(std::toupper(c)); });
    EXPECT_EQ(h.cancel(upper).value, "Request not found");
    EXPECT_EQ(h.cancel("never-issued").value, "Request not found");

    // The cancelled run ends while its provider still stalls; the other waits on.
    auto cancelled = h.until_terminal(5);
    // The double had sent nothing yet, so the Error is the only message and no Token comes before
    // it.
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0], (Json { { "event", "Error" }, { "data", { { "error", "Request cancelled" } } } }));
    EXPECT_EQ(h.cancel(first.value).value, "Request not found");
    // Cancelling must also close the connection to the provider, not just tell the page.
    EXPECT_TRUE(h.server.wait_for_closed_stalls(1));
    EXPECT_TRUE(h.messages(6).empty());
    // Lets the second run go on: one Token with "x" and then its Complete, hence two messages.
    h.server.release();
    auto finished = h.until_terminal(6);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[1]["event"], "Complete");
    EXPECT_EQ(finished[1]["data"]["text"], "x");
}

TEST(LlmStreamCommand, ArgumentsAndTheirErrors)
{
    LlmHarness h;
    h.server.set_default(ScriptedReply::stream({ "data: [DONE]\n" }));
    // Starts from valid arguments and spoils a single one, so the error can come from that
    // argument alone.
    auto with = [](std::string const& key, Json value) {
        auto args = stream_args(9);
        if (value.is_discarded())
            args.erase(key);
        else
            args[key] = std::move(value);
        return args;
    };
    // A discarded value serves as the mark for "leave the key out", because null is itself a value
    // under test, as in the "text" case.
    Json const missing = Json::value_t::discarded;
    struct Case {
        std::string key;
        Json value;
        std::string error;
    };
    // The limit must be an integer from 0 to 4294967295. An integer outside it, such as -1 or
    // 4294967296, is an invalid value, while 1.5, and even 1.0, is an invalid type because it is a
    // float; 1.0 is quoted back as `1`.
    Case const cases[] {
        { "maxTokens", -1, "invalid args `maxTokens` for command `stream_llm`: invalid value: integer `-1`, expected u32" },
        { "maxTokens", 1.5, "invalid args `maxTokens` for command `stream_llm`: invalid type: floating point `1.5`, expected u32" },
        { "maxTokens", 1.0, "invalid args `maxTokens` for command `stream_llm`: invalid type: floating point `1`, expected u32" },
        { "maxTokens", 4294967296ull, "invalid args `maxTokens` for command `stream_llm`: invalid value: integer `4294967296`, expected u32" },
        { "maxTokens", "5", "invalid args `maxTokens` for command `stream_llm`: invalid type: string \"5\", expected u32" },
        { "temperature", "hot", "invalid args `temperature` for command `stream_llm`: invalid type: string \"hot\", expected a number" },
        { "model", missing, "invalid args `model` for command `stream_llm`: command stream_llm missing required key model" },
        { "text", nullptr, "invalid args `text` for command `stream_llm`: invalid type: null, expected a string" },
        { "onMessage", missing, "invalid args `onMessage` for command `stream_llm`: command stream_llm missing required key onMessage" },
        { "onMessage", 7, "invalid args `onMessage` for command `stream_llm`: invalid type: integer `7`, expected a channel" },
        // A key is never quoted back.
        { "apiKey", 12345, "invalid args `apiKey` for command `stream_llm`: invalid type, expected a string" },
        { "apiKey", missing, "invalid args `apiKey` for command `stream_llm`: command stream_llm missing required key apiKey" },
    };
    for (auto const& c : cases) {
        auto result = h.stream(with(c.key, c.value));
        EXPECT_FALSE(result.ok) << c.key << " " << c.value;
        EXPECT_EQ(result.value, c.error) << c.key << " " << c.value;
    }
    // Bad arguments are refused before any work starts: no request reached the provider and
    // nothing was pushed on channel 9.
    EXPECT_TRUE(h.server.requests().empty());
    EXPECT_TRUE(h.messages(9).empty());

    // Accepted values and how they reach the body.
    struct Accepted {
        Json args;
        Json body_members; // expected members; null means "absent"
    };
    // Channel 0 is a placeholder; the loop below gives each call a channel of its own.
    auto args = [&](std::initializer_list<std::pair<std::string const, Json>> extra) {
        auto a = stream_args(0);
        for (auto const& [key, value] : extra)
            a[key] = value;
        return a;
    };
    // Null for an optional argument has the same effect as leaving it out, so neither top_p nor
    // the provider object may show up in the body.
    Accepted const accepted[] {
        { args({ { "maxTokens", 0 } }), { { "max_tokens", 0 } } },
        { args({ { "maxTokens", 4294967295ull } }), { { "max_tokens", 4294967295ull } } },
        { args({ { "temperature", 1 }, { "topP", nullptr } }), { { "temperature", 1.0 }, { "top_p", nullptr } } },
        { args({ { "routingSort", nullptr }, { "pinnedProvider", nullptr } }), { { "provider", nullptr } } },
        { stream_args(0), { { "provider", nullptr } } },
        { args({ { "promptTemplate", "" } }), { { "messages", Json::array({ { { "role", "system" } } }) } } },
    };
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        auto call = accepted[i].args;
        call["onMessage"] = { { "__channel__", 10 + i } };
        auto result = h.stream(call);
        ASSERT_TRUE(result.ok) << result.value;
        // The runs go one after another, so once i + 1 requests have arrived, request i belongs to
        // this call.
        ASSERT_TRUE(h.server.wait_for_requests(i + 1));
        auto body = Json::parse(h.server.requests().at(i).body);
        for (auto const& [member, value] : accepted[i].body_members.items()) {
            // The "messages" entry just selects this check; its value in the table is not
            // compared.
            if (member == "messages") {
                EXPECT_EQ(body["messages"][1]["content"], "abc") << "an empty template gives the text";
                continue;
            }
            // Absence is tested with contains(), as reading a missing member through operator[]
            // would insert it as null.
            if (value.is_null()) {
                EXPECT_FALSE(body.contains(member)) << member << " in " << body;
                continue;
            }
            EXPECT_EQ(body[member], value) << member;
        }
        // Waits for this run to end before the next starts, which keeps request numbers and table
        // positions in step.
        h.until_terminal(10 + i);
    }
    // "temperature" 1 is written as a float.
    EXPECT_NE(h.server.requests().at(2).body.find("\"temperature\":1.0"), std::string::npos);
}

TEST(LlmStreamCommand, CancelArguments)
{
    LlmHarness h;
    // Calls the harness directly, since the cancel helper puts in a requestId each time.
    auto missing = h.harness.call("prompt", "cancel_llm", Json::object());
    EXPECT_EQ(missing.value, "invalid args `requestId` for command `cancel_llm`: command cancel_llm missing required key requestId");
    EXPECT_EQ(h.cancel("00000000-0000-4000-8000-000000000000").value, "Request not found");
}
