/*
 * Checks how JSON from chat completions and from the Responses interface is turned into text,
 * token counts, errors and stream event kinds. The tests are tables: a row holds a JSON text and
 * the expected results, and a loop parses the text, calls the reader and names the row on failure.
 * They go from the small readers for a count, a usage object or a text to the ones that combine
 * them for a stream chunk, an event or a whole reply. Payload constants are shared between tables,
 * so a change to one can alter the expected results of several tests. The last test goes the other
 * way and checks how counts and statistics are written as JSON.
 */
#include <llm/reply_parsing.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace morvantix;

namespace {

using Kind = ResponsesStreamEvent::Kind;
using OptText = std::optional<std::string>;
using OptCounts = std::optional<TokenCounts>;

// Numbers keep the form they had in the text: 12 and 12.0 are equal in value but reach the readers
// as different kinds, and the count tests depend on that.
shell::Json parse(std::string const& text)
{
    return shell::Json::parse(text);
}

// Gives the counts in the order total, input, output, the same order as in the TokenCounts braces
// of the tables. Comparing these texts makes a failed check print the numbers, and missing counts
// ("absent") stay distinct from counts that are zero ("{0, 0, 0}").
std::string describe(OptCounts const& counts)
{
    if (!counts)
        return "absent";
    return "{" + std::to_string(counts->total) + ", " + std::to_string(counts->input) + ", "
        + std::to_string(counts->output) + "}";
}

// Payloads recorded from the providers (see the fixture notes of the test double).
// OpenRouter, minimax: an answer cut by an error chunk that arrives with HTTP 200 and also carries usage.
constexpr char const* k_openrouter_error_chunk = R"({"id":"gen-1762179802-UN8pkJI4AGZvryk0kFnb","provider":"Minimax","error":{"code":400,"message":"Token limit reached"},"model":"minimax/minimax-m2:free","object":"chat.completion.chunk","created":1762179802,"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null,"native_finish_reason":null,"logprobs":null}],"usage":{"prompt_tokens":43,"completion_tokens":10,"total_tokens":53,"cost":0,"is_byok":false,"prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},"cost_details":{"upstream_inference_cost":null,"upstream_inference_prompt_cost":0,"upstream_inference_completions_cost":0},"completion_tokens_details":{"reasoning_tokens":11,"image_tokens":0}}})";
// OpenRouter, minimax: reasoning only, empty content.
constexpr char const* k_openrouter_reasoning_chunk = R"({"id":"gen-1762179802-UN8pkJI4AGZvryk0kFnb","provider":"Minimax","model":"minimax/minimax-m2:free","object":"chat.completion.chunk","created":1762179802,"choices":[{"index":0,"delta":{"role":"assistant","content":"","reasoning":"We need","reasoning_details":[{"type":"reasoning.text","text":"We need","index":0,"format":null}]},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
// OpenRouter, o3: a content delta with a multi-byte apostrophe.
constexpr char const* k_openrouter_content_chunk = R"({"id":"gen-1762141316-q3fB64DDMstJO0ZakdSK","provider":"OpenAI","model":"openai/o3","object":"chat.completion.chunk","created":1762141317,"choices":[{"index":0,"delta":{"role":"assistant","content":"’m"},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
// OpenRouter, o3: the usage chunk, still with one choice and an empty delta, extra members beside the counts.
constexpr char const* k_openrouter_usage_chunk = R"({"id":"gen-1762141316-q3fB64DDMstJO0ZakdSK","provider":"OpenAI","model":"openai/o3","object":"chat.completion.chunk","created":1762141317,"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null,"native_finish_reason":null,"logprobs":null}],"usage":{"prompt_tokens":9,"completion_tokens":104,"total_tokens":113,"cost":0.00085,"is_byok":false,"prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},"cost_details":{"upstream_inference_cost":null,"upstream_inference_prompt_cost":0.000018,"upstream_inference_completions_cost":0.000832},"completion_tokens_details":{"reasoning_tokens":0,"image_tokens":0}}})";
// Chat completions, gpt-4o: the usage-only chunk with an empty choices list.
constexpr char const* k_chat_usage_only_chunk = R"({"id":"chatcmpl-9tXjg9DdaOfymTPDrSLfxslQEH0C2","object":"chat.completion.chunk","created":1723024748,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_845eaabc1f","choices":[],"usage":{"prompt_tokens":14,"completion_tokens":47,"total_tokens":61}})";
// Chat completions, gpt-4o: the role chunk with empty content and a null refusal.
constexpr char const* k_chat_role_chunk = R"({"id":"chatcmpl-9tXjg9DdaOfymTPDrSLfxslQEH0C2","object":"chat.completion.chunk","created":1723024748,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_845eaabc1f","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}]})";
// Responses stream: a delta, the completion with two messages and usage lacking its total, a failure.
constexpr char const* k_responses_delta_event = R"({"type":"response.output_text.delta","sequence_number":4,"item_id":"msg_phase_commentary","output_index":0,"content_index":0,"delta":"I'm going to"})";
// Input 50 and output 100 are not added up to 150: without a total the usage counts as absent,
// both in the usage table and in the event table. The two message texts are joined with nothing
// between them, hence "thatThe" in the expected text.
constexpr char const* k_responses_completed_event = R"({"type":"response.completed","sequence_number":16,"response":{"id":"resp_phase_001","object":"response","created_at":1764962401,"status":"completed","model":"gpt-5.3-codex","output":[{"id":"msg_phase_commentary","type":"message","status":"completed","content":[{"type":"output_text","annotations":[],"text":"I'm going to search for that"}],"role":"assistant","phase":"commentary"},{"id":"msg_phase_final","type":"message","status":"completed","content":[{"type":"output_text","annotations":[],"text":"The capital of France is Paris."}],"role":"assistant","phase":"final_answer"}],"service_tier":"default","usage":{"input_tokens":50,"input_tokens_details":{"cached_tokens":0},"output_tokens":100,"output_tokens_details":{"reasoning_tokens":20}}}})";
// Has a string in "delta" just like a text delta, so only the type tells them apart. It must come
// out as another type and not as answer text.
constexpr char const* k_responses_refusal_delta_event = R"({"type":"response.refusal.delta","content_index":0,"delta":"I'm","item_id":"msg_0c23285ace96282b006aebf3a6877887d095e452766dc4c948","output_index":0,"sequence_number":4})";
// The message sits under response.error and not at the top level, which is where the reader has to
// look for a failed response. Its null usage must not be taken for counts.
constexpr char const* k_responses_failed_event = R"({"type":"response.failed","sequence_number":1,"response":{"id":"resp_test_failed_001","object":"response","created_at":1763474589,"status":"failed","background":false,"error":{"code":"rate_limit_exceeded","message":"Request too large for gpt-4o-mini in organization on tokens per min (TPM): Limit 30000, Requested 35364."},"incomplete_details":null,"output":[],"usage":null}})";
// Responses one-shot: one message with two output_text parts.
constexpr char const* k_responses_two_parts_reply = R"({"id":"resp_synthetic","object":"response","created_at":1,"status":"completed","error":null,"incomplete_details":null,"model":"gpt-5-mini","output":[{"id":"msg_synthetic","type":"message","role":"assistant","status":"completed","content":[{"type":"output_text","text":"First. ","annotations":[]},{"type":"output_text","text":"Second.","annotations":[]}]}],"store":true,"usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3,"input_tokens_details":{"cached_tokens":0},"output_tokens_details":{"reasoning_tokens":0}}})";
// Responses one-shot: a refusal part has no "text" member.
constexpr char const* k_responses_refusal_reply = R"({"id":"resp_0390d4b1","object":"response","status":"completed","output":[{"id":"msg_1","type":"message","status":"completed","content":[{"type":"refusal","refusal":"I'm sorry, I can't assist with that."}],"role":"assistant"}],"usage":{"input_tokens":55,"input_tokens_details":{"cached_tokens":0},"output_tokens":11,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":66}})";

} // namespace

// The form of the number decides, not its value: a sign, a fraction or an exponent rules it out.
// So -0 is refused though it equals zero, and 1E2 though it equals 100.
TEST(LlmReplyParsing, TokenCountIsOnlyANonNegativeInteger)
{
    struct Case {
        char const* json;
        // Empty means the value is refused, which is not the same as the valid count 0 in the
        // first row.
        std::optional<std::uint64_t> expected;
    };
    // 18446744073709551615 is the largest 64-bit value and is accepted. One more must give no
    // count at all, not a wrapped or rounded one.
    std::vector<Case> const cases {
        { "0", 0u },
        { "12", 12u },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt }, // beyond 64 bits: read as a float
        { "-1", std::nullopt },
        { "-0", std::nullopt },
        { "12.0", std::nullopt },
        { "1e3", std::nullopt },
        { "1E2", std::nullopt },
        { "\"12\"", std::nullopt },
        { "true", std::nullopt },
        { "null", std::nullopt },
        { "[1]", std::nullopt },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(token_count(parse(entry.json)), entry.expected) << entry.json;
}

// Usage is taken whole or not at all: one missing or malformed count makes the whole set absent.
// The two readers differ in member names, input_tokens and output_tokens against prompt_tokens and
// completion_tokens, and in that only the Responses reader falls back to response.usage.
TEST(LlmReplyParsing, Usage)
{
    struct Case {
        char const* name;
        std::string json;
        // What the Responses reader must give for this JSON; the next field holds the same for the
        // chat reader. No row expects counts from both, since the member names differ.
        OptCounts responses;
        OptCounts chat;
    };
    // In the row with an incomplete top level, total 30 and input 10 are dropped and all three
    // counts come from the response: {7, 3, 4}. Filling only the missing output would give {30,
    // 10, 4}, a mix of two sources. The fallback is held to the same rule, so a bad one leaves the
    // usage absent.
    std::vector<Case> const cases {
        { "responses usage", R"({"usage":{"total_tokens":30,"input_tokens":10,"output_tokens":20}})",
            TokenCounts { 30, 10, 20 }, std::nullopt },
        { "incomplete top level passed over whole",
            R"({"usage":{"total_tokens":30,"input_tokens":10},"response":{"usage":{"total_tokens":7,"input_tokens":3,"output_tokens":4}}})",
            TokenCounts { 7, 3, 4 }, std::nullopt },
        { "fractional count", R"({"usage":{"total_tokens":30,"input_tokens":10,"output_tokens":20.0}})", std::nullopt,
            std::nullopt },
        { "negative count", R"({"usage":{"total_tokens":30,"input_tokens":10,"output_tokens":-1}})", std::nullopt,
            std::nullopt },
        { "count as string", R"({"usage":{"total_tokens":30,"input_tokens":10,"output_tokens":"20"}})", std::nullopt,
            std::nullopt },
        { "bad top level, bad fallback",
            R"({"usage":{"total_tokens":1,"input_tokens":1,"output_tokens":1.5},"response":{"usage":{"total_tokens":1,"input_tokens":null,"output_tokens":1}}})",
            std::nullopt, std::nullopt },
        { "null usage, no response", R"({"usage":null})", std::nullopt, std::nullopt },
        { "null usage falls back", R"({"usage":null,"response":{"usage":{"total_tokens":3,"input_tokens":1,"output_tokens":2}}})",
            TokenCounts { 3, 1, 2 }, std::nullopt },
        { "usage that is no object falls back",
            R"({"usage":[30,10,20],"response":{"usage":{"total_tokens":3,"input_tokens":1,"output_tokens":2}}})",
            TokenCounts { 3, 1, 2 }, std::nullopt },
        { "total is never computed", R"({"usage":{"input_tokens":10,"output_tokens":20}})", std::nullopt, std::nullopt },
        { "chat usage", R"({"usage":{"total_tokens":9,"prompt_tokens":4,"completion_tokens":5}})", std::nullopt,
            TokenCounts { 9, 4, 5 } },
        { "chat usage has no fallback", R"({"response":{"usage":{"total_tokens":9,"prompt_tokens":4,"completion_tokens":5}}})",
            std::nullopt, std::nullopt },
        { "chat counts with a fraction", R"({"usage":{"total_tokens":12.0,"prompt_tokens":10,"completion_tokens":2}})",
            std::nullopt, std::nullopt },
        { "largest counts", R"({"usage":{"total_tokens":18446744073709551615,"input_tokens":0,"output_tokens":1}})",
            TokenCounts { UINT64_MAX, 0, 1 }, std::nullopt },
        { "not an object", "[]", std::nullopt, std::nullopt },
        { "recorded chat usage with extra members", k_openrouter_usage_chunk, std::nullopt, TokenCounts { 113, 9, 104 } },
        { "recorded usage-only chunk", k_chat_usage_only_chunk, std::nullopt, TokenCounts { 61, 14, 47 } },
        { "recorded responses reply", k_responses_two_parts_reply, TokenCounts { 3, 1, 2 }, std::nullopt },
        { "recorded completion event: usage under response", k_responses_completed_event, std::nullopt, std::nullopt },
    };
    for (auto const& entry : cases) {
        // Parsed once, then given to both readers, so each row also proves that a usage object of
        // one shape is not read by the other.
        auto value = parse(entry.json);
        EXPECT_EQ(describe(ResponsesUsage::read(value)), describe(entry.responses)) << entry.name;
        EXPECT_EQ(describe(ChatUsage::read(value)), describe(entry.chat)) << entry.name;
    }
}

// Content is tried first, and "text" is read only if content yields nothing, be it null, empty or
// a list without texts. Only the first choice counts, even when it is empty and the second has
// text.
TEST(LlmReplyParsing, ChatStreamDelta)
{
    struct Case {
        char const* name;
        std::string json;
        // Empty when the chunk brings no text. No row expects an empty string, so a caller need
        // not tell the two apart.
        OptText expected;
    };
    // The list in the parts row gives "a" from the object and "b" from the bare string, while the
    // number 5 and the null are skipped, which leaves "ab". White space is kept as it is: dropping
    // a delta of two spaces would run words together in the joined answer.
    std::vector<Case> const cases {
        { "string content", R"({"choices":[{"delta":{"content":"Hel"}}]})", "Hel" },
        { "empty content falls back to text", R"({"choices":[{"delta":{"content":"","text":"x"}}]})", "x" },
        { "content wins over text", R"({"choices":[{"delta":{"content":"y","text":"x"}}]})", "y" },
        { "null content falls back to text", R"({"choices":[{"delta":{"content":null,"text":"x"}}]})", "x" },
        { "parts content", R"({"choices":[{"delta":{"content":[{"type":"text","text":"a"},"b",{"text":5},null]}}]})", "ab" },
        { "parts content without text falls back", R"({"choices":[{"delta":{"content":[{"type":"text"}],"text":"t"}}]})", "t" },
        { "empty parts, no text", R"({"choices":[{"delta":{"content":[]}}]})", std::nullopt },
        { "empty text is none", R"({"choices":[{"delta":{"content":"","text":""}}]})", std::nullopt },
        { "white space is text", R"({"choices":[{"delta":{"content":"  "}}]})", "  " },
        { "number content", R"({"choices":[{"delta":{"content":5}}]})", std::nullopt },
        { "empty choices", R"({"choices":[]})", std::nullopt },
        { "choices not a list", R"({"choices":{"delta":{"content":"x"}}})", std::nullopt },
        { "second choice never read", R"({"choices":[{"delta":{}},{"delta":{"content":"x"}}]})", std::nullopt },
        { "role only", R"({"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt },
        { "no delta", R"({"choices":[{"message":{"content":"x"}}]})", std::nullopt },
        { "not an object", R"(["x"])", std::nullopt },
        { "recorded multi-byte delta", k_openrouter_content_chunk, "’m" },
        { "recorded reasoning chunk carries no text", k_openrouter_reasoning_chunk, std::nullopt },
        { "recorded role chunk", k_chat_role_chunk, std::nullopt },
        { "recorded usage-only chunk", k_chat_usage_only_chunk, std::nullopt },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(parse_chat_stream_delta(parse(entry.json)), entry.expected) << entry.name;
}

// Reads the message of the first choice in a finished reply. It takes strings and lists of parts
// as the delta reader does, but has no fallback to "text" and does not accept a delta in place of
// a message.
TEST(LlmReplyParsing, ChatMessageText)
{
    struct Case {
        char const* name;
        std::string json;
        OptText expected; // the optional form; the text form gives "" for none
    };
    // Parts are joined without a separator, "Hel" and "lo" giving "Hello". An empty content string
    // counts as no text, but two spaces are text. A reply in the Responses shape or one with only
    // an error gives nothing.
    std::vector<Case> const cases {
        { "string content", R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})", "Hi" },
        { "null content", R"({"choices":[{"message":{"content":null}}]})", std::nullopt },
        { "two spaces", R"({"choices":[{"message":{"content":"  "}}]})", "  " },
        { "parts", R"({"choices":[{"message":{"content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo"}]}}]})",
            "Hello" },
        { "empty content", R"({"choices":[{"message":{"content":""}}]})", std::nullopt },
        { "no fallback to text", R"({"choices":[{"message":{"text":"x"}}]})", std::nullopt },
        { "delta is no message", R"({"choices":[{"delta":{"content":"x"}}]})", std::nullopt },
        { "second choice never read", R"({"choices":[{"message":{}},{"message":{"content":"x"}}]})", std::nullopt },
        { "responses shape", k_responses_two_parts_reply, std::nullopt },
        { "only an error", R"({"error":{"message":"bad"}})", std::nullopt },
    };
    // Both forms read the same parsed value and must agree. After the text form a missing message
    // can't be told from an empty one, so a caller that needs the difference has to use the
    // optional form.
    for (auto const& entry : cases) {
        auto value = parse(entry.json);
        EXPECT_EQ(extract_chat_message_text_optional(value), entry.expected) << entry.name;
        EXPECT_EQ(extract_chat_message_text(value), entry.expected.value_or("")) << entry.name;
    }
}

// Three places are tried in order: the output_text list, the content texts of the output items,
// then the output_text list under response. The first that yields text wins, and a place that
// exists but holds only empty strings or non-strings is passed over.
TEST(LlmReplyParsing, ResponsesText)
{
    struct Case {
        char const* name;
        std::string json;
        // Empty when no place yields text. Unlike the optional chat reader, this one has no
        // separate result for that.
        std::string expected;
    };
    // The separators differ by place: ["a","",3,"b"] drops the empty string and the number before
    // joining and gives "a", a line feed and "b", while output items run together as "Hello
    // world". A bare string inside content is skipped here, though the chat delta reader accepts
    // one. Text under response.output is not found from the outer object, so a completed event
    // passed whole would give nothing.
    std::vector<Case> const cases {
        { "output_text list joined by line feeds", R"({"output_text":["a","",3,"b"]})", "a\nb" },
        { "output_text string is not read", R"({"output_text":"abc","output":[{"content":[{"text":"x"}]}]})", "x" },
        { "output items concatenated",
            R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"text":"Hel"},{"text":"lo"}]},{"content":[{"text":" world"}]}]})",
            "Hello world" },
        { "bare string content skipped", R"({"output":[{"content":["bare"]}]})", "" },
        { "empty output falls to response", R"({"output":[{"content":[{"text":""}]}],"response":{"output_text":["z"]}})", "z" },
        { "first source wins", R"({"output_text":["a"],"output":[{"content":[{"text":"b"}]}]})", "a" },
        { "output_text without strings falls through", R"({"output_text":["",null],"output":[{"content":[{"text":"b"}]}]})",
            "b" },
        { "content that is no list", R"({"output":[{"content":{"text":"x"}},{"content":[{"text":5},{"text":"y"}]}]})", "y" },
        { "response list joined", R"({"response":{"output_text":["p","q"]}})", "p\nq" },
        { "response output is not read", R"({"response":{"output":[{"content":[{"text":"x"}]}]}})", "" },
        { "nothing", R"({})", "" },
        { "not an object", R"("text")", "" },
        { "chat shape", R"({"choices":[{"message":{"content":"Hi"}}]})", "" },
        { "recorded two parts", k_responses_two_parts_reply, "First. Second." },
        { "recorded refusal has no text", k_responses_refusal_reply, "" },
    };
    for (auto const& entry : cases)
        EXPECT_EQ(extract_responses_text(parse(entry.json)), entry.expected) << entry.name;
}

TEST(LlmReplyParsing, ChatStreamChunk)
{
    struct Case {
        char const* name;
        std::string json;
        // Set as soon as the chunk has an error that is not null. If the error holds no message
        // string, as with a number or a bare text, a fixed text takes its place, so the failure is
        // still seen.
        OptText error;
        OptText delta;
        OptText message;
        OptCounts usage;
    };
    // The first row gives both the error text and {53, 43, 10}, so tokens spent before the break
    // are not lost. Its content is an empty string, which leaves the delta absent. In the last row
    // the prompt count of -1 discards the valid 5 and 6 along with it.
    std::vector<Case> const cases {
        { "recorded error chunk ends the run", k_openrouter_error_chunk, "Token limit reached", std::nullopt, std::nullopt,
            TokenCounts { 53, 43, 10 } },
        { "error without message", R"({"error":{"code":502},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})",
            "Unknown API error", std::nullopt, std::nullopt, std::nullopt },
        { "error message that is no text", R"({"error":{"message":42}})", "Unknown API error", std::nullopt, std::nullopt,
            std::nullopt },
        { "error as a bare text", R"({"error":"overloaded"})", "Unknown API error", std::nullopt, std::nullopt,
            std::nullopt },
        { "null error is none", R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", std::nullopt, "x", std::nullopt,
            std::nullopt },
        { "delta", k_openrouter_content_chunk, std::nullopt, "’m", std::nullopt, std::nullopt },
        { "message read when there is no delta", R"({"choices":[{"message":{"content":"Whole"}}]})", std::nullopt,
            std::nullopt, "Whole", std::nullopt },
        { "message not read beside a delta", R"({"choices":[{"delta":{"content":"d"},"message":{"content":"m"}}]})",
            std::nullopt, "d", std::nullopt, std::nullopt },
        { "recorded usage chunk", k_openrouter_usage_chunk, std::nullopt, std::nullopt, std::nullopt,
            TokenCounts { 113, 9, 104 } },
        { "incomplete usage", R"({"choices":[],"usage":{"total_tokens":5,"prompt_tokens":-1,"completion_tokens":6}})",
            std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& entry : cases) {
        auto chunk = read_chat_stream_chunk(parse(entry.json));
        EXPECT_EQ(chunk.error, entry.error) << entry.name;
        // The separate error reader must agree with the error field of the whole chunk, including
        // on null errors and on those without a message.
        EXPECT_EQ(chat_stream_error(parse(entry.json)), entry.error) << entry.name;
        EXPECT_EQ(chunk.delta, entry.delta) << entry.name;
        EXPECT_EQ(chunk.message, entry.message) << entry.name;
        EXPECT_EQ(describe(chunk.usage), describe(entry.usage)) << entry.name;
    }
}

// The type string picks the kind, byte for byte, and an "error" member matters only where the type
// is missing or is no string. A known type can still end as Nothing when its payload is unusable,
// such as a delta that is a number.
TEST(LlmReplyParsing, ResponsesStreamEvent)
{
    struct Case {
        char const* name;
        std::string json;
        Kind kind;
        // Its meaning depends on the kind: the new piece for a delta, the full answer for a
        // completion, the message for the error kinds, the type string itself for another type,
        // and empty for Nothing.
        std::string text;
        OptCounts usage;
    };
    // An error event prefers the nested message, then the top-level one, then a fixed text. A
    // failed response looks only under response.error, so "top" is ignored and "Response failed"
    // is given. An untyped null error is still an error here, unlike in a chat chunk. A completion
    // whose response is null still completes with empty text, but without that member it is
    // Nothing.
    std::vector<Case> const cases {
        { "recorded delta", k_responses_delta_event, Kind::TextDelta, "I'm going to", std::nullopt },
        { "empty delta is still a delta", R"({"type":"response.output_text.delta","delta":""})", Kind::TextDelta, "",
            std::nullopt },
        { "delta that is no text", R"({"type":"response.output_text.delta","delta":5})", Kind::Nothing, "", std::nullopt },
        { "recorded completion: both messages, usage without total",
            k_responses_completed_event, Kind::Completed, "I'm going to search for thatThe capital of France is Paris.",
            std::nullopt },
        { "completion with usage",
            R"({"type":"response.completed","response":{"output":[{"content":[{"text":"ok"}]}],"usage":{"total_tokens":3,"input_tokens":1,"output_tokens":2}}})",
            Kind::Completed, "ok", TokenCounts { 3, 1, 2 } },
        { "completion with a null response", R"({"type":"response.completed","response":null})", Kind::Completed, "",
            std::nullopt },
        { "completion without response", R"({"type":"response.completed"})", Kind::Nothing, "", std::nullopt },
        { "error event, nested message", R"({"type":"error","error":{"message":"nested"},"message":"top"})", Kind::Error,
            "nested", std::nullopt },
        { "error event, top-level message", R"({"type":"error","code":"ERR_SOMETHING","message":"Something went wrong","param":null,"sequence_number":1})",
            Kind::Error, "Something went wrong", std::nullopt },
        { "error event without message", R"({"type":"error","error":{"code":"x"},"message":7})", Kind::Error,
            "Unknown API error", std::nullopt },
        { "recorded failure", k_responses_failed_event, Kind::Failed,
            "Request too large for gpt-4o-mini in organization on tokens per min (TPM): Limit 30000, Requested 35364.",
            std::nullopt },
        { "failure without message", R"({"type":"response.failed","response":{"error":null},"message":"top"})",
            Kind::Failed, "Response failed", std::nullopt },
        { "untyped error", R"({"error":{"message":"Invalid API key"}})", Kind::UntypedError, "Invalid API key",
            std::nullopt },
        { "untyped null error", R"({"type":3,"error":null})", Kind::UntypedError, "Unknown API error", std::nullopt },
        { "untyped without error", R"({"delta":"x"})", Kind::Nothing, "", std::nullopt },
        { "recorded refusal delta is another type", k_responses_refusal_delta_event, Kind::OtherType,
            "response.refusal.delta", std::nullopt },
        { "types compared byte for byte", R"({"type":"Response.Completed","response":{}})", Kind::OtherType,
            "Response.Completed", std::nullopt },
        { "typed event with an error member", R"({"type":"response.created","error":{"message":"x"}})", Kind::OtherType,
            "response.created", std::nullopt },
        { "not an object", R"([1,2])", Kind::Nothing, "", std::nullopt },
    };
    for (auto const& entry : cases) {
        auto event = read_responses_stream_event(parse(entry.json));
        EXPECT_EQ(event.kind, entry.kind) << entry.name;
        EXPECT_EQ(event.text, entry.text) << entry.name;
        // Usage is expected in just one row, the completion with all three counts. The recorded
        // completion lacks its total and must come out as absent.
        EXPECT_EQ(describe(event.usage), describe(entry.usage)) << entry.name;
    }
}

// The route decides which shape is read, and the reply itself is not used to guess it. A reply in
// the other route's shape gives empty text and empty counts instead of an error.
TEST(LlmReplyParsing, OneShotReply)
{
    struct Case {
        char const* name;
        ProviderRoute route;
        std::string json;
        std::string text;
        // Not optional, unlike in the usage tests: when the usage is missing or refused, the reply
        // carries an empty TokenCounts.
        TokenCounts tokens;
    };
    // Used in two rows: on the chat route it gives "Hi" and {12, 10, 2}, on the responses route
    // neither text nor counts.
    auto const chat_reply = std::string(
        R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}],"usage":{"total_tokens":12,"prompt_tokens":10,"completion_tokens":2}})");
    // Text and counts are read independently. A total of 12.0 discards the three counts but keeps
    // "Hi", and the refusal has no text but keeps {66, 55, 11}. The reply with only an error comes
    // back empty, so the error has to be looked for elsewhere.
    std::vector<Case> const cases {
        { "chat reply", ProviderRoute::OpenRouterChat, chat_reply, "Hi", { 12, 10, 2 } },
        { "chat reply without usage", ProviderRoute::OpenRouterChat, R"({"choices":[{"message":{"content":"Hi"}}]})", "Hi",
            {} },
        { "chat reply with fractional counts", ProviderRoute::OpenRouterChat,
            R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"total_tokens":12.0,"prompt_tokens":10,"completion_tokens":2}})",
            "Hi", {} },
        { "responses reply", ProviderRoute::OpenAiResponses,
            R"({"output":[{"type":"reasoning","summary":[]},{"type":"message","content":[{"type":"output_text","text":"Hel"},{"type":"output_text","text":"lo"}]}],"usage":{"total_tokens":7,"input_tokens":3,"output_tokens":4}})",
            "Hello", { 7, 3, 4 } },
        { "recorded responses reply", ProviderRoute::OpenAiResponses, k_responses_two_parts_reply, "First. Second.",
            { 3, 1, 2 } },
        { "recorded refusal", ProviderRoute::OpenAiResponses, k_responses_refusal_reply, "", { 66, 55, 11 } },
        { "responses shape on the chat route", ProviderRoute::OpenRouterChat, k_responses_two_parts_reply, "", {} },
        { "chat shape on the responses route", ProviderRoute::OpenAiResponses, chat_reply, "", {} },
        { "only an error", ProviderRoute::OpenAiResponses, R"({"error":{"message":"bad"}})", "", {} },
    };
    for (auto const& entry : cases) {
        auto reply = read_generation_reply(entry.route, parse(entry.json));
        EXPECT_EQ(reply.text, entry.text) << entry.name;
        EXPECT_EQ(reply.tokens, entry.tokens) << entry.name;
    }
}

// Compares the dumped text exactly, so reordering or renaming a member breaks the test even if the
// values stay right. The order total, input, output is kept because the target is the ordered JSON
// type.
TEST(LlmReplyParsing, StatsJsonMemberOrder)
{
    // The conversion runs through the nested counts too: 9, 4 and 5 become the "tokens" object,
    // and 812 follows as "duration".
    shell::OrderedJson stats = GenerationStats { TokenCounts { 9, 4, 5 }, 812 };
    EXPECT_EQ(stats.dump(), R"({"tokens":{"total":9,"input":4,"output":5},"duration":812})");
    // The largest count must be written with all its 20 digits. Going through a floating-point
    // number would round it, and token_count would then refuse the result.
    shell::OrderedJson largest = TokenCounts { UINT64_MAX, 0, 0 };
    EXPECT_EQ(largest.dump(), R"({"total":18446744073709551615,"input":0,"output":0})");
}
