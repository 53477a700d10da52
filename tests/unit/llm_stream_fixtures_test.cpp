// Recorded provider streams replayed through the double, whole, byte by byte
// and in odd pieces: the same streamed text, final text, usage and final
// message each time.
#include "support/llm_test_support.hpp"
#include "support/provider_double.hpp"

#include <llm/commands.hpp>
#include <llm/stream_reader.hpp>
#include <llm/stream_registry.hpp>

#include <gtest/gtest.h>

#include <optional>

using morvantix::StreamMessage;
using morvantix::TokenCounts;
using test_support::Json;
using test_support::ScriptedReply;

namespace {

// What one replay left behind, in a form that must not depend on how the body was cut. The
// defaulted comparison covers the log too, so the log lines have to match as well. After an error,
// text and usage keep their defaults; after a Complete, error stays empty.
struct Replay {
    std::string streamed; // the Tokens' text, however the body's pieces group it
    std::optional<std::string> error;
    std::string text;
    TokenCounts usage;
    std::vector<std::string> log;

    bool operator==(Replay const&) const = default;
};

// Serves the pieces from a fresh double, runs a single stream to its end on the test's side of the
// command layer and gathers what it sent and logged.
Replay replay(std::vector<std::string> pieces, std::string const& provider)
{
    test_support::ProviderDouble server;
    server.set_default(ScriptedReply::stream(std::move(pieces)));
    // The capture has to be in place before the run starts, since the tests also check the first
    // line logged.
    test_support::LogCapture log;
    morvantix::StreamRun run;
    run.request_id = morvantix::make_request_id();
    run.cancel = std::make_shared<shell::http::Cancellation>();
    // The first two endpoints are the double, so both provider names used by the fixtures end up
    // there.
    run.endpoints = { server.origin(), server.origin(), "https://maker.example" };
    run.options.provider = provider;
    run.options.model = "m";
    run.api_key = "k";
    run.prompt = "p";
    run.start = std::chrono::steady_clock::now();
    // Registers the id with the same Cancellation the run holds, and does so before the run is
    // moved away below.
    morvantix::ActiveStreamRegistry::global().insert(run.request_id, run.cancel);
    Replay result;
    std::size_t terminals = 0;
    // Tokens are joined, and a Complete or an Error counts as the end. A Token after the end
    // fails, and so does a run with no end or with two.
    test_support::run_stream_to_end(std::move(run), [&](StreamMessage message) {
        if (auto* token = std::get_if<StreamMessage::Token>(&message.value)) {
            EXPECT_EQ(terminals, 0u);
            result.streamed += token->delta;
        } else if (auto* complete = std::get_if<StreamMessage::Complete>(&message.value)) {
            ++terminals;
            result.text = complete->text;
            result.usage = complete->stats.tokens;
        } else {
            ++terminals;
            result.error = std::get<StreamMessage::Error>(message.value).error;
        }
    });
    EXPECT_EQ(terminals, 1u);
    result.log = log.messages();
    return result;
}

// The hardest cut: it splits line ends, field names and multi-byte UTF-8 characters across writes.
std::vector<std::string> every_byte(std::string_view body)
{
    std::vector<std::string> out;
    for (char c : body)
        out.emplace_back(1, c);
    return out;
}

// The last piece may be shorter: 16 bytes cut by 7 give 7, 7 and 2. The size must be above zero,
// or the loop would not advance.
std::vector<std::string> pieces_of(std::string_view body, std::size_t size)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < body.size(); at += size)
        out.emplace_back(body.substr(at, size));
    return out;
}

// One recording and what its replay must give. Texts and log lines are given by their start or
// end, so an empty string there matches anything.
struct Fixture {
    char const* file;
    std::string provider;
    bool streams_text; // the increments add up to the final text
    std::string text_start;
    std::string text_end;
    // In the order total, input, output: 61, 14 and 47 for the first recording, where 14 + 47 =
    // 61.
    TokenCounts usage;
    std::optional<std::string> error;
    std::string end_line; // the log line that closes the stream, none on an error
};

// Streams of the OpenAI kind end without a [DONE] marker and still count as complete. The refusal
// recording completes with usage but no text, and the two error recordings are expected to give
// just their message.
std::vector<Fixture> fixtures()
{
    return {
        { "chat-text-stop-usage.sse", "openrouter", true, "I'm unable to provide real-time updates", "San Francisco news station.", { 61, 14, 47 },
            std::nullopt, "Stream completed via [DONE]. Chunks: 51, output_length: " },
        { "chat-length-truncated.sse", "openrouter", true, "{\"", "{\"", { 18, 17, 1 }, std::nullopt,
            "Stream completed via [DONE]. Chunks: 5, output_length: 2" },
        { "chat-text-leading-newlines.sse", "openrouter", true, "\n\n\n\n\n{", "San Francisco.\"\n}", { 55, 19, 36 }, std::nullopt,
            "Stream completed via [DONE]. Chunks: " },
        { "openrouter-o3-reasoning-keepalive.sse", "openrouter", true, "I\xE2\x80\x99m ChatGPT", "just let me know!", { 113, 9, 104 },
            std::nullopt, "Stream completed via [DONE]. Chunks: " },
        { "openrouter-minimax-stream-error.sse", "openrouter", false, "", "", {}, "Token limit reached", "" },
        { "openai-phase.1.sse", "openai", true, "I'm going to search for thatThe capital", "France is Paris.", {}, std::nullopt,
            "Stream ended without [DONE] marker. Chunks: 17, output_length: " },
        { "openai-refusal.1.sse", "openai", false, "", "", { 68, 55, 13 }, std::nullopt,
            "Stream ended without [DONE] marker. Chunks: 19, output_length: 0" },
        { "openai-response-failed-only.1.sse", "openai", false, "", "", {},
            "Request too large for gpt-4o-mini in organization on tokens per min (TPM): Limit 30000, Requested 35364.", "" },
    };
}

} // namespace

TEST(LlmStreamFixtures, RecordedStreamsReplayTheSameHoweverCut)
{
    for (auto const& f : fixtures()) {
        SCOPED_TRACE(f.file);
        auto body = test_support::read_text(test_support::fixtures_dir() / f.file);
        ASSERT_FALSE(body.empty());
        // The uncut replay is checked against the table first and then serves as the reference for
        // the cut ones.
        auto whole = replay({ body }, f.provider);
        EXPECT_EQ(!whole.streamed.empty(), f.streams_text);
        EXPECT_EQ(whole.error, f.error);
        // Text, usage and the closing log line belong to a completed stream, so they are skipped
        // when an error is expected.
        if (!f.error) {
            EXPECT_TRUE(whole.text.starts_with(f.text_start)) << whole.text;
            EXPECT_TRUE(whole.text.ends_with(f.text_end)) << whole.text;
            EXPECT_EQ(whole.usage, f.usage);
            auto end = std::ranges::find_if(whole.log, [&](auto const& line) { return line.starts_with(f.end_line); });
            EXPECT_NE(end, whole.log.end()) << "no line starting " << f.end_line;
            // Deltas that add up to the final text: the chat streams and the phase stream.
            if (f.streams_text) {
                EXPECT_EQ(whole.streamed, whole.text);
            }
        }
        // Equality includes the logged chunk count, so a chunk must be counted per event and not
        // per write: the first recording logs 51 however it is cut.
        EXPECT_EQ(replay(every_byte(body), f.provider), whole) << "one byte per write";
        EXPECT_EQ(replay(pieces_of(body, 7), f.provider), whole) << "seven bytes per write";
    }
}

// The Responses recordings also exist as their bare event payloads, one per
// line: framed as data lines, one event per write, they read as the SSE copies do.
TEST(LlmStreamFixtures, ResponsesChunkFilesReadAsTheirSseCopies)
{
    // These are the three recordings the table replays with the "openai" provider.
    for (auto stem : { "openai-phase.1", "openai-refusal.1", "openai-response-failed-only.1" }) {
        SCOPED_TRACE(stem);
        auto chunks = test_support::read_text(test_support::fixtures_dir() / (std::string(stem) + ".chunks.txt"));
        std::vector<std::string> writes;
        std::size_t at = 0;
        while (at < chunks.size()) {
            auto end = chunks.find('\n', at);
            // A last line without a newline runs to the end of the file, and the step below then
            // sets the position to the size, which ends the loop.
            auto line = chunks.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // Blank lines carry no event. The empty line added after the data is what ends an
            // event in the SSE format.
            if (!line.empty())
                writes.push_back("data: " + line + "\n\n");
            at = end == std::string::npos ? chunks.size() : end + 1;
        }
        auto sse = test_support::read_text(test_support::fixtures_dir() / (std::string(stem) + ".sse"));
        auto from_chunks = replay(writes, "openai");
        auto from_sse = replay({ sse }, "openai");
        // The fields are compared one by one, which leaves the log out.
        EXPECT_EQ(from_chunks.streamed, from_sse.streamed);
        EXPECT_EQ(from_chunks.error, from_sse.error);
        EXPECT_EQ(from_chunks.text, from_sse.text);
        EXPECT_EQ(from_chunks.usage, from_sse.usage);
    }
}

TEST(LlmStreamFixtures, RefusalLogsTheTypesItDoesNotActOnAndTheWarning)
{
    auto body = test_support::read_text(test_support::fixtures_dir() / "openai-refusal.1.sse");
    auto result = replay({ body }, "openai");
    // Needs at least three lines, so that the first and the last two are different entries and n -
    // 2 cannot wrap around.
    ASSERT_GE(result.log.size(), 3u);
    // The length counts what follows the five characters of "data:", including the blank after the
    // colon: for "data: {}" the line end is at 8, and 8 - 0 - 5 gives 3.
    EXPECT_EQ(result.log[0], "Chunk 1: type=response.created, length=" + std::to_string(body.find('\n', body.find("data:")) - body.find("data:") - 5));
    auto n = result.log.size();
    // The last line but one lists each unhandled type once, in quotes: eight names for a stream of
    // 19 chunks.
    EXPECT_EQ(result.log[n - 2],
        R"(Unrecognized event types: ["response.created", "response.in_progress", "response.output_item.added", )"
        R"("response.content_part.added", "response.refusal.delta", "response.refusal.done", "response.content_part.done", )"
        R"("response.output_item.done"])");
    // The stream completed without an error but its text is empty, and that is what the warning
    // reports.
    EXPECT_EQ(result.log[n - 1], "WARNING: Stream had 19 chunks but produced no output - possible format mismatch");
}
