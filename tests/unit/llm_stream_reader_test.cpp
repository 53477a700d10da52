// The stream reader on its own: lines, payloads and events, however the body
// is cut into chunks.
#include "support/llm_test_support.hpp"

#include <llm/stream_reader.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using morvantix::ProviderRoute;
using morvantix::StreamBodyReader;
using morvantix::TokenCounts;
using Outcome = StreamBodyReader::Outcome;
using test_support::chat_delta_line;
using test_support::data_line;
using test_support::Json;
using test_support::responses_delta_line;

namespace {

// What a reading leaves behind, gathered in one value so that the same body cut in different ways
// can be compared as a whole.
struct ReadResult {
    std::string text; // the Token deltas, joined
    // The outcome of the last piece fed; it stays Continue when there was no piece.
    Outcome outcome { Outcome::Continue };
    // Can differ from text: a chat message longer than the reply so far, or the text of
    // response.completed, replaces the reply without sending a token. Deltas of "Hello" followed
    // by a completed "Hi" leave the text "Hello" and the reply "Hi".
    std::string reply;
    std::optional<TokenCounts> usage;
    std::string error;
    // Counts the lines that begin with "data:", among them empty ones, [DONE] and lines that are
    // not JSON.
    std::int64_t data_lines { 0 };

    // Compares each member, so a field added here is checked in each case at once, and must be
    // filled in read_pieces.
    bool operator==(ReadResult const&) const = default;
};

std::ostream& operator<<(std::ostream& out, ReadResult const& r)
{
    // For the messages of failed expectations. Going through Json puts line breaks and quotes in
    // the text on show as escapes; the outcome appears as its number.
    out << "text=" << Json(r.text).dump() << " outcome=" << int(r.outcome) << " reply=" << Json(r.reply).dump()
        << " lines=" << r.data_lines << " error=" << r.error;
    if (r.usage)
        out << " usage=" << r.usage->total << "/" << r.usage->input << "/" << r.usage->output;
    return out;
}

// Feeds the pieces in order to one new reader. They are views, so the body they point into must
// live until the call returns.
ReadResult read_pieces(ProviderRoute route, std::vector<std::string_view> const& pieces)
{
    ReadResult result;
    // Appends each delta at once, so the result does not depend on how the increments were grouped
    // into tokens, which varies with the cut.
    StreamBodyReader reader(route, [&](std::string_view delta) { result.text += delta; });
    for (auto piece : pieces) {
        result.outcome = reader.feed(piece);
        // Nothing is fed after an end or an error. When the body comes in one piece this loop
        // cannot help, and the reader itself has to ignore what follows [DONE]; the "late" lines
        // in the cases check that.
        if (result.outcome != Outcome::Continue)
            break;
    }
    // Read after an error too, so the error cases also fix the reply and the line count reached by
    // then.
    result.reply = reader.reply();
    result.usage = reader.usage();
    result.error = reader.error_message();
    result.data_lines = reader.data_lines();
    return result;
}

struct Case {
    char const* name;
    ProviderRoute route;
    // Owned by the case, because the test cuts views out of it.
    std::string body;
    ReadResult expected;
};

constexpr auto Chat = ProviderRoute::OpenRouterChat;
constexpr auto Responses = ProviderRoute::OpenAiResponses;

std::string usage_chunk(Json usage)
{
    // The choices are empty, so the chunk can change the counts but gives no text.
    return data_line({ { "choices", Json::array() }, { "usage", std::move(usage) } });
}

// An OpenAI increment line whose delta is `raw` as written between the quotes.
std::string shaped_delta_line(int sequence, std::string const& raw, std::string_view ending = "\n")
{
    // The helper escapes nothing, so raw may hold an escape, an invalid byte or a plain character.
    // The default ending finishes the line; without one the reader would wait for more.
    return R"(data: {"type":"response.output_text.delta","sequence_number":)" + std::to_string(sequence) + R"(,"delta":")" + raw + "\"}"
        + std::string(ending);
}

// OpenAI's record of one increment as providers send it: the event line, the
// data line (its delta as written between the quotes), the blank line.
std::string delta_record(int sequence, std::string const& raw, std::string_view ending = "\n")
{
    // The event line and the end of the record have a newline of their own; ending comes between
    // the data and that last newline. With the default "\n" the record therefore closes with a
    // blank line. With "\r" the two combine to CR LF, which ends the data line and leaves no blank
    // line before the next record.
    return std::string("event: response.output_text.delta\n")
        + R"(data: {"type":"response.output_text.delta","sequence_number":)" + std::to_string(sequence)
        + R"(,"item_id":"msg","output_index":0,"content_index":0,"delta":")" + raw + "\"}" + std::string(ending) + "\n";
}

std::string delta_records(int first, std::vector<std::string> const& raws)
{
    // The sequence number goes up by one per record: nine records from 4 take 4 to 12, which is
    // why the case goes on with 13. On the way the number grows from one digit to two, so the
    // length changes within one run of equal shape.
    std::string out;
    for (auto const& raw : raws)
        out += delta_record(first++, raw);
    return out;
}

// A chat chunk as OpenRouter sends it, its delta's members as written.
std::string chat_record(std::string const& delta_members)
{
    // The members go in without the braces, separated by commas, so a record can have content,
    // text or both while the bytes around them stay the same.
    return R"(data: {"id":"gen-1","provider":"p","model":"m","object":"chat.completion.chunk","created":1,"choices":[{"index":0,"delta":{)"
        + delta_members + R"(},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})" + "\n\n";
}

std::vector<Case> cases()
{
    Json full_usage { { "total_tokens", 9 }, { "prompt_tokens", 4 }, { "completion_tokens", 5 } };
    // The 4.0 is deliberate: a count written as a fraction is not taken, and neither is a set with
    // one count missing. Both leave the earlier 9, 4 and 5 standing.
    Json fractional_usage { { "total_tokens", 9 }, { "prompt_tokens", 4.0 }, { "completion_tokens", 5 } };
    Json partial_usage { { "total_tokens", 9 }, { "prompt_tokens", 4 } };
    // Some expected literals are split because a hex escape takes in the hex digits that follow
    // it: "\xA9" directly before an "a" would be read as one longer escape. In the last case the
    // deltas before the message give "abcdeftg", with "t" taken from text where content is empty.
    // The message, 14 bytes against 8, then replaces the reply but sends nothing, and "h" is added
    // to both. In "values the quick reading leaves", the raw tab and the lone surrogate give no
    // text, yet their lines count towards the 10.
    return {
        { "three lines", Chat, chat_delta_line("Hel") + chat_delta_line("lo") + "data: [DONE]\n",
            { "Hel" "lo", Outcome::Done, "Hello", std::nullopt, "", 3 } },
        { "CR LF lines, a CR-only line between", Chat, chat_delta_line("a", "\r\n") + "\r\n" + "data: [DONE]\r\n",
            { "a", Outcome::Done, "a", std::nullopt, "", 2 } },
        { "a bare CR does not end a line", Chat, "data: [DONE]\rdata: x\n" + chat_delta_line("b"),
            { "b", Outcome::Continue, "b", std::nullopt, "", 2 } },
        { "no blank after the colon, blanks after DONE", Chat, "data:[DONE] \t \n", { "", Outcome::Done, "", std::nullopt, "", 1 } },
        { "trailing blanks", Chat, "data: [DONE]   \n", { "", Outcome::Done, "", std::nullopt, "", 1 } },
        { "Data: is no data line", Chat, "Data: [DONE]\n" + chat_delta_line("x"), { "x", Outcome::Continue, "x", std::nullopt, "", 1 } },
        { "empty data line is counted", Chat, "data:\n", { "", Outcome::Continue, "", std::nullopt, "", 1 } },
        { "unterminated last line is not handled", Chat, chat_delta_line("a") + chat_delta_line("b", ""),
            { "a", Outcome::Continue, "a", std::nullopt, "", 1 } },
        { "nothing after DONE is read", Chat, "data: [DONE]\n" + chat_delta_line("late"), { "", Outcome::Done, "", std::nullopt, "", 1 } },
        { "multi-byte characters", Chat, chat_delta_line("\xC3\xA9\xF0\x9F\x98\x80") + "data: [DONE]\n",
            { "\xC3\xA9\xF0\x9F\x98\x80", Outcome::Done, "\xC3\xA9\xF0\x9F\x98\x80", std::nullopt, "", 2 } },
        { "an invalid byte becomes U+FFFD", Chat, "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n",
            { "a\xEF\xBF\xBD", Outcome::Continue, "a\xEF\xBF\xBD", std::nullopt, "", 1 } },
        { "comments, event and id lines are skipped", Chat, ": OPENROUTER PROCESSING\nevent: x\nid: 1\n\n" + chat_delta_line("a"),
            { "a", Outcome::Continue, "a", std::nullopt, "", 1 } },
        { "no JSON is skipped", Chat, "data: {nope\n" + chat_delta_line("a"), { "a", Outcome::Continue, "a", std::nullopt, "", 2 } },
        { "a longer message replaces the reply without a token", Chat,
            chat_delta_line("ab") + data_line({ { "choices", { { { "message", { { "content", "abc" } } } } } } }),
            { "ab", Outcome::Continue, "abc", std::nullopt, "", 2 } },
        { "a shorter message leaves it", Chat,
            chat_delta_line("abc") + data_line({ { "choices", { { { "message", { { "content", "ab" } } } } } } }),
            { "abc", Outcome::Continue, "abc", std::nullopt, "", 2 } },
        { "usage in the last chunk", Chat, chat_delta_line("a") + usage_chunk(full_usage) + "data: [DONE]\n",
            { "a", Outcome::Done, "a", TokenCounts { 9, 4, 5 }, "", 3 } },
        { "incomplete or fractional usage leaves the counts", Chat,
            usage_chunk(full_usage) + usage_chunk(partial_usage) + usage_chunk(fractional_usage),
            { "", Outcome::Continue, "", TokenCounts { 9, 4, 5 }, "", 3 } },
        { "an error chunk ends the run", Chat,
            chat_delta_line("a") + data_line({ { "error", { { "code", 400 }, { "message", "Token limit reached" } } }, { "choices", { { { "delta", { { "content", "x" } } } } } } })
                + chat_delta_line("late"),
            { "a", Outcome::ProviderError, "a", std::nullopt, "Token limit reached", 2 } },
        { "an error chunk without a message", Chat, data_line({ { "error", { { "code", 500 } } } }),
            { "", Outcome::ProviderError, "", std::nullopt, "Unknown API error", 1 } },
        { "responses: deltas, the completed text wins", Responses,
            "event: response.created\n" + data_line({ { "type", "response.created" } }) + "\n" + responses_delta_line("Hel")
                + responses_delta_line("") + responses_delta_line("lo")
                + data_line({ { "type", "response.completed" },
                    { "response", { { "output_text", { "Hi" } }, { "usage", { { "total_tokens", 3 }, { "input_tokens", 1 }, { "output_tokens", 2 } } } } } }),
            { "Hel" "" "lo", Outcome::Continue, "Hi", TokenCounts { 3, 1, 2 }, "", 5 } },
        { "responses: an empty completed text keeps the deltas, no usage clears", Responses,
            responses_delta_line("a") + data_line({ { "type", "response.completed" }, { "response", nullptr } }),
            { "a", Outcome::Continue, "a", std::nullopt, "", 2 } },
        { "responses: error event, nested message", Responses,
            responses_delta_line("a") + data_line({ { "type", "error" }, { "error", { { "message", "boom" } } } }) + "data: [DONE]\n",
            { "a", Outcome::ProviderError, "a", std::nullopt, "boom", 2 } },
        { "responses: error event, top-level message", Responses,
            data_line({ { "type", "error" }, { "code", "server_error" }, { "message", "top" } }),
            { "", Outcome::ProviderError, "", std::nullopt, "top", 1 } },
        { "responses: error event without a message", Responses, data_line({ { "type", "error" } }),
            { "", Outcome::ProviderError, "", std::nullopt, "Unknown API error", 1 } },
        { "responses: response.failed", Responses,
            data_line({ { "type", "response.failed" }, { "response", { { "error", { { "message", "limit" } } } } } }),
            { "", Outcome::ProviderError, "", std::nullopt, "limit", 1 } },
        { "responses: response.failed without a message", Responses, data_line({ { "type", "response.failed" } }),
            { "", Outcome::ProviderError, "", std::nullopt, "Response failed", 1 } },
        { "responses: error without a type", Responses, data_line({ { "error", { { "message", "bad key" } } } }),
            { "", Outcome::ProviderError, "", std::nullopt, "bad key", 1 } },
        { "responses: lines of one shape, values that change", Responses,
            shaped_delta_line(8, "a") + shaped_delta_line(9, "\\u00e9\\n") + shaped_delta_line(10, "b\xC3\x28")
                + shaped_delta_line(11, "\xE2\x82\xAC", "\r\n") + shaped_delta_line(100, "cd") + shaped_delta_line(7, ""),
            { "a" "\xC3\xA9\n" "b\xEF\xBF\xBD(" "\xE2\x82\xAC" "cd", Outcome::Continue, "a\xC3\xA9\nb\xEF\xBF\xBD(\xE2\x82\xAC" "cd",
                std::nullopt, "", 6 } },
        { "chat chunks read on the responses route give nothing", Responses, chat_delta_line("a"),
            { "", Outcome::Continue, "", std::nullopt, "", 1 } },
        // Records of one shape: after the first few, read by their values alone.
        { "records of one shape, values that change", Responses,
            delta_records(4, { "He", "llo", " w\\u00f6", "rld\\n", "\xC3\xA9", "", "a\\\"b", "\xE2\x82\xAC\xF0\x9F\x98\x80", "c" })
                + delta_record(13, "d", "\r") + delta_record(14, "e", "\r") + delta_record(1000, "f") + delta_record(7, "g"),
            { "Hello w\xC3\xB6rld\n\xC3\xA9" "a\"b\xE2\x82\xAC\xF0\x9F\x98\x80" "cdefg", Outcome::Continue,
                "Hello w\xC3\xB6rld\n\xC3\xA9" "a\"b\xE2\x82\xAC\xF0\x9F\x98\x80" "cdefg", std::nullopt, "", 13 } },
        { "records of one shape, then lines of others between them", Responses,
            delta_records(1, { "a", "b", "c", "d", "e" }) + ": keep-alive\n\n" + delta_records(6, { "f", "g" })
                + "event: response.output_text.done\n" + data_line({ { "type", "response.output_text.done" }, { "text", "abcdefg" } }) + "\n"
                + delta_records(9, { "h", "i" }) + "event: response.output_text.delta\nid: 3\n"
                + R"(data: {"type":"response.output_text.delta","sequence_number":11,"item_id":"msg","output_index":0,"content_index":0,"delta":"j"})"
                + "\n\n" + delta_records(12, { "k", "l" }) + "data: [DONE]\n\n",
            { "abcdefghijkl", Outcome::Done, "abcdefghijkl", std::nullopt, "", 14 } },
        { "records of one shape, then values the quick reading leaves", Responses,
            delta_records(1, { "a", "b", "c", "d" }) + delta_record(5, "x\xFF") + delta_record(6, "t\tu") + delta_record(7, "\\ud800")
                + delta_record(8, "e") + delta_records(9, { "f", "g" }),
            { "abcdx\xEF\xBF\xBD" "efg", Outcome::Continue, "abcdx\xEF\xBF\xBD" "efg", std::nullopt, "", 10 } },
        { "records of one shape, then the end of the answer", Responses,
            delta_records(1, { "a", "b", "c", "d", "e" }) + "event: response.completed\n"
                + data_line({ { "type", "response.completed" },
                    { "response", { { "output_text", { "whole" } }, { "usage", { { "total_tokens", 3 }, { "input_tokens", 1 }, { "output_tokens", 2 } } } } } })
                + "\n" + delta_records(6, { "f" }),
            { "abcdef", Outcome::Continue, "wholef", TokenCounts { 3, 1, 2 }, "", 7 } },
        { "records of one shape, then an error", Responses,
            delta_records(1, { "a", "b", "c", "d", "e" }) + "event: error\n" + data_line({ { "type", "error" }, { "message", "boom" } }) + "\n"
                + delta_records(6, { "late" }),
            { "abcde", Outcome::ProviderError, "abcde", std::nullopt, "boom", 6 } },
        { "records of one shape, then another type in it", Responses,
            delta_records(1, { "a", "b", "c", "d" })
                + R"(data: {"type":"response.output_text.delta","sequence_number":5,"item_id":"msg","output_index":0,"content_index":0,"delta":5})" + "\n"
                + R"(data: {"type":"response.output_text.delta","sequence_number":6,"item_id":"msg","output_index":0,"content_index":0,"delta":"e"})" + "\n"
                + R"(data: {"type":"response.incomplete","sequence_number":7,"item_id":"msg","output_index":0,"content_index":0,"delta":"f"})" + "\n"
                + R"(data: {"type":"response.output_text.delta","sequence_number":8,"item_id":"msg","output_index":0,"content_index":0,"delta":"g"})" + "\n",
            { "abcdeg", Outcome::Continue, "abcdeg", std::nullopt, "", 8 } },
        { "chat records of one shape, content emptied and text", Chat,
            chat_record(R"("role":"assistant","content":"")") + chat_record(R"("content":"a")") + chat_record(R"("content":"b")")
                + chat_record(R"("content":"c")") + chat_record(R"("content":"d")") + chat_record(R"("content":"")")
                + chat_record(R"("content":"e")") + chat_record(R"("content":"f","text":"t")") + chat_record(R"("content":"","text":"t")")
                + chat_record(R"("content":"","text":"")") + chat_record(R"("content":"g","text":"")")
                + R"(data: {"id":"gen-1","choices":[{"index":0,"delta":{},"message":{"content":"abcdefgtlonger"}}]})" + "\n\n"
                + chat_record(R"("content":"h")") + "data: [DONE]\n\n",
            { "abcdeftgh", Outcome::Done, "abcdefgtlongerh", std::nullopt, "", 14 } },
    };
}

} // namespace

TEST(LlmStreamReader, EveryCutOfTheBodyReadsTheSame)
{
    for (auto const& c : cases()) {
        // The pieces below are views into the case's own string, so cutting copies nothing.
        std::string_view body = c.body;
        auto whole = read_pieces(c.route, { body });
        EXPECT_EQ(whole, c.expected) << c.name;
        // Runs from 0 to the size inclusive, so an empty first piece and an empty last one are
        // covered too. In between, the cut falls inside "data:", between CR and LF, within an
        // escape and within a multi-byte character. A body of n bytes is read n + 1 times, so the
        // work grows with the square of its length and the cases are best kept short.
        for (std::size_t cut = 0; cut <= body.size(); ++cut)
            EXPECT_EQ(read_pieces(c.route, { body.substr(0, cut), body.substr(cut) }), c.expected) << c.name << ", cut at " << cut;
        // Here each line has to be put together over many calls, and no piece holds both a line's
        // start and its end. This also reaches states that a single cut cannot, such as a
        // character spread over four pieces.
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < body.size(); ++i)
            bytes.push_back(body.substr(i, 1));
        EXPECT_EQ(read_pieces(c.route, bytes), c.expected) << c.name << ", one byte at a time";
    }
}

TEST(LlmStreamReader, LogLines)
{
    test_support::LogCapture log;
    struct LogCase {
        char const* name;
        ProviderRoute route;
        std::string body;
        // The messages in order and complete: one line too many fails the case just as a missing
        // one does.
        std::vector<std::string> lines;
    };
    // The length logged is that of the line after "data:", with the blank but without the line
    // end, so " [DONE]" gives 7 and " nope" gives 5 despite its CR. The size() - 6 takes off those
    // five characters and the newline. Lines are logged for the first three chunks; the totals go
    // on counting, hence 5 chunks in the types case. Unrecognised types are listed once each in
    // order of first appearance, with quotes escaped. The warning appears for two chunks without
    // output, but not for a lone [DONE].
    LogCase const log_cases[] {
        { "three lines", Chat, chat_delta_line("Hel") + chat_delta_line("lo") + "data: [DONE]\n",
            { "Chunk 1: type=unknown, length=" + std::to_string(chat_delta_line("Hel").size() - 6),
                "Chunk 2: type=unknown, length=" + std::to_string(chat_delta_line("lo").size() - 6), "Chunk 3: type=unknown, length=7",
                "Stream completed via [DONE]. Chunks: 3, output_length: 5" } },
        { "only DONE: no warning", Chat, "data: [DONE]\n", { "Chunk 1: type=unknown, length=7", "Stream completed via [DONE]. Chunks: 1, output_length: 0" } },
        { "an unparsable line then DONE: the warning", Chat, "data: nope\r\ndata: [DONE]\n",
            { "Chunk 1: type=unknown, length=5", "Chunk 2: type=unknown, length=7", "Stream completed via [DONE]. Chunks: 2, output_length: 0",
                "WARNING: Stream had 2 chunks but produced no output - possible format mismatch" } },
        { "empty body", Chat, "", { "Stream ended without [DONE] marker. Chunks: 0, output_length: 0" } },
        { "output length counts bytes", Chat, "data:" + chat_delta_line("\xC3\xA9").substr(5), { "Chunk 1: type=unknown, length=" + std::to_string(chat_delta_line("\xC3\xA9").size() - 6),
            "Stream ended without [DONE] marker. Chunks: 1, output_length: 2" } },
        { "types, the fourth line not logged, unrecognised types once each", Responses,
            data_line({ { "type", "response.created" } }) + data_line({ { "type", "response.in_progress" } }) + responses_delta_line("x")
                + data_line({ { "type", "response.created" } }) + data_line({ { "type", "a\"b" } }),
            { "Chunk 1: type=response.created, length=" + std::to_string(data_line({ { "type", "response.created" } }).size() - 6),
                "Chunk 2: type=response.in_progress, length=" + std::to_string(data_line({ { "type", "response.in_progress" } }).size() - 6),
                "Chunk 3: type=response.output_text.delta, length=" + std::to_string(responses_delta_line("x").size() - 6),
                "Stream ended without [DONE] marker. Chunks: 5, output_length: 1",
                R"(Unrecognized event types: ["response.created", "response.in_progress", "a\"b"])" } },
        { "error events", Responses, data_line({ { "type", "error" }, { "error", { { "message", "m" } } } }),
            { "Chunk 1: type=error, length=" + std::to_string(data_line({ { "type", "error" }, { "error", { { "message", "m" } } } }).size() - 6),
                "API error event: type=error" } },
        { "a failed response", Responses, "data: {\"type\":\"response.failed\"}\n",
            { "Chunk 1: type=response.failed, length=27", "API error event: type=response.failed" } },
        { "error without a type", Responses, "data: {\"error\":{\"message\":\"no key\"}}\n",
            { "Chunk 1: type=unknown, length=31", "API error response (no type field): no key" } },
    };
    for (auto const& c : log_cases) {
        // One capture serves the whole loop, so what the previous case logged has to go first.
        log.clear();
        StreamBodyReader reader(c.route, [](std::string_view) { });
        auto outcome = reader.feed(c.body);
        // An error has already been logged by the time feed returns, and the expected lists of
        // those cases have no closing line, so log_end is left out. Otherwise its argument tells
        // whether [DONE] was seen, which chooses between the "completed via" and the "ended
        // without" wording.
        if (outcome != Outcome::ProviderError)
            reader.log_end(outcome == Outcome::Done);
        EXPECT_EQ(log.messages(), c.lines) << c.name;
    }
}

TEST(LlmStreamReader, OneLongLineInSmallChunks)
{
    // 1 << 20 is 1048576 characters in a single increment.
    std::string content(1 << 20, 'x');
    auto body = chat_delta_line(content);
    std::vector<std::string_view> pieces;
    std::string_view view = body;
    // The content alone fills 1024 pieces, and the JSON around it adds at least one more; substr
    // shortens the last. The newline comes at the very end, so the reader has to keep the whole
    // line across the calls before it can give any text.
    for (std::size_t at = 0; at < view.size(); at += 1024)
        pieces.push_back(view.substr(at, 1024));
    auto result = read_pieces(Chat, pieces);
    EXPECT_EQ(result.text, content);
    EXPECT_EQ(result.reply, content);
}

TEST(LlmStreamReader, TheIncrementsOfOnePieceGoOutAsOneTokenBeforeItsEnd)
{
    struct PieceCase {
        char const* name;
        ProviderRoute route;
        std::vector<std::string> pieces;
        std::vector<std::string> events; // "token:<delta>" in the order sent, then "end:<outcome>"
    };
    auto const hel = chat_delta_line("Hel");
    auto const lo = chat_delta_line("lo");
    // The number after "end:" is the Outcome as an integer: 0 goes with Continue, 1 with Done and
    // 2 with ProviderError, so a new order in that enum breaks these strings. In the third case
    // the first piece holds one whole line and four bytes of the next: "Hel" goes out at once, and
    // "lo" follows when the second piece completes its line. An empty increment with nothing
    // beside it still gives an event, shown as "token:" with no text.
    PieceCase const piece_cases[] {
        { "three lines in one piece", Chat, { hel + lo + chat_delta_line("!") }, { "token:Hello!", "end:0" } },
        { "a line per piece", Chat, { hel, lo }, { "token:Hel", "token:lo", "end:0" } },
        { "a piece that ends inside a line keeps that line for the next", Chat, { hel + lo.substr(0, 4), lo.substr(4) },
            { "token:Hel", "token:lo", "end:0" } },
        { "a piece without a whole line sends nothing", Chat, { hel.substr(0, 5) }, { "end:0" } },
        { "an empty increment alone is sent", Responses, { responses_delta_line("") }, { "token:", "end:0" } },
        { "increments before DONE go out before the end", Chat, { hel + lo + "data: [DONE]\n" + chat_delta_line("late") },
            { "token:Hello", "end:1" } },
        { "increments before an error go out before it", Chat,
            { hel + data_line({ { "error", { { "message", "boom" } } } }) + lo }, { "token:Hel", "end:2" } },
    };
    for (auto const& c : piece_cases) {
        std::vector<std::string> events;
        // Each call of the callback adds one event, so three increments joined show up as a single
        // "token:Hello!", which read_pieces with its running text could not tell apart.
        StreamBodyReader reader(c.route, [&](std::string_view delta) { events.push_back("token:" + std::string(delta)); });
        auto outcome = Outcome::Continue;
        for (auto const& piece : c.pieces) {
            outcome = reader.feed(piece);
            // Stops as read_pieces does, so the outcome reported is the one that ended the stream.
            if (outcome != Outcome::Continue)
                break;
        }
        // Added by the test once feed has returned. A token stands before it only if the reader
        // sent it during the call, so text held back at [DONE] or at an error would be missing
        // from the list.
        events.push_back("end:" + std::to_string(int(outcome)));
        EXPECT_EQ(events, c.events) << c.name;
    }
}
