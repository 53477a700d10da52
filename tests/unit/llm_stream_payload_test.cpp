// The quick reading of stream payloads: what it reads, what it leaves to the
// tree readers, and that wherever it reads it says what they say.
#include "support/llm_test_support.hpp"
#include "support/quick_payload_check.hpp"

#include <llm/request_body.hpp>
#include <llm/stream_payload.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using morvantix::ProviderRoute;
using morvantix::QuickPayload;
using morvantix::QuickPayloadReader;
using Kind = QuickPayload::Kind;

namespace {

constexpr auto Chat = ProviderRoute::OpenRouterChat;
constexpr auto Responses = ProviderRoute::OpenAiResponses;

// One payload and the reading expected of it. For Kind::Unsure the test compares neither text nor
// type, so those two fields matter only for the other kinds.
struct Case {
    char const* name;
    ProviderRoute route;
    std::string payload;
    Kind kind;
    std::string text;
    // Empty when the payload has no type member, as in the usual chat chunk; the "typed chat
    // chunk" case shows that a chat payload may still have one.
    std::optional<std::string> type;
};

// The increment is spliced in as raw JSON, quotes included, so a case can pass null, 5 or a string
// with a bad escape. It comes last, which lets a case such as "text after the object" append bytes
// right behind the closing brace.
std::string responses_delta(std::string const& delta_json)
{
    return R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delta":)" + delta_json + "}";
}

// Here the raw JSON is the whole delta of the first choice, so a case decides its members, or
// passes something that is no object.
std::string chat_delta(std::string const& delta_json)
{
    return R"({"id":"c","choices":[{"index":0,"delta":)" + delta_json + R"(,"logprobs":null,"finish_reason":null}]})";
}

// The cases draw the line between the kinds. On the Responses route "error", "response.completed"
// and "response.failed" must come out as Unsure, which leaves them to the tree readers, whereas
// "response.incomplete" and "response.output_text.done" are merely named as OtherType. A known
// increment type without a string to give is Nothing. Malformed JSON, repeated members that matter
// and escaped keys are Unsure too, even where a text could be picked out.
std::vector<Case> cases()
{
    std::string const delta_type = "response.output_text.delta";
    return {
        { "a one-character increment", Responses, responses_delta(R"("x")"), Kind::TextDelta, "x", delta_type },
        { "escapes and surrogate pairs", Responses, responses_delta(R"("\"\\\/\b\f\n\r\t\u00e9\u0000\ud83d\ude00")"), Kind::TextDelta,
            std::string("\"\\/\b\f\n\r\t\xC3\xA9", 10) + std::string(1, '\0') + "\xF0\x9F\x98\x80", delta_type },
        { "raw UTF-8", Responses, responses_delta("\"\xC3\xBC\xE2\x82\xAC\""), Kind::TextDelta, "\xC3\xBC\xE2\x82\xAC", delta_type },
        { "an empty increment", Responses, responses_delta(R"("")"), Kind::TextDelta, "", delta_type },
        { "white space between the tokens", Responses, "{ \"type\" :\t\"response.output_text.delta\" ,\r\n \"delta\" : \"y\" }",
            Kind::TextDelta, "y", delta_type },
        { "members of every kind passed over", Responses,
            R"({"type":"response.output_text.delta","a":[1,-0.5,0,true,false,null,{"b":[[]]},{}],"delta":"z","n":-12})", Kind::TextDelta, "z",
            delta_type },
        { "a null increment", Responses, responses_delta("null"), Kind::Nothing, "", delta_type },
        { "no increment", Responses, R"({"type":"response.output_text.delta"})", Kind::Nothing, "", delta_type },
        { "a number for an increment", Responses, responses_delta("5"), Kind::Nothing, "", delta_type },
        { "an event only named", Responses, R"({"type":"response.output_text.done","text":"whole"})", Kind::OtherType, "",
            "response.output_text.done" },
        { "the answer cut short", Responses, R"({"type":"response.incomplete","response":{}})", Kind::OtherType, "", "response.incomplete" },
        { "the end of the answer", Responses, R"({"type":"response.completed","response":{"output":[]}})", Kind::Unsure, "", std::nullopt },
        { "an error event", Responses, R"({"type":"error","message":"no"})", Kind::Unsure, "", std::nullopt },
        { "a failed answer", Responses, R"({"type":"response.failed","response":{}})", Kind::Unsure, "", std::nullopt },
        { "no type", Responses, R"({"error":{"message":"no"}})", Kind::Unsure, "", std::nullopt },
        { "a type that is no string", Responses, R"({"type":1,"delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a repeated type", Responses, R"({"type":"response.output_text.delta","type":"x","delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a repeated increment", Responses, R"({"type":"response.output_text.delta","delta":"a","delta":"b"})", Kind::Unsure, "",
            std::nullopt },
        { "an escaped key", Responses, R"({"t\u0079pe":"response.output_text.delta","delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a lone low surrogate", Responses, responses_delta(R"("\udc00")"), Kind::Unsure, "", std::nullopt },
        { "a high surrogate alone", Responses, responses_delta(R"("\ud83d x")"), Kind::Unsure, "", std::nullopt },
        { "a bad escape", Responses, responses_delta(R"("\x")"), Kind::Unsure, "", std::nullopt },
        { "a control character", Responses, responses_delta("\"a\tb\""), Kind::Unsure, "", std::nullopt },
        { "ill-formed UTF-8", Responses, responses_delta("\"\xC3\x28\""), Kind::Unsure, "", std::nullopt },
        { "an exponent", Responses, R"({"type":"response.output_text.delta","n":1e999,"delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a leading zero", Responses, R"({"type":"response.output_text.delta","n":01,"delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a bare fraction point", Responses, R"({"type":"response.output_text.delta","n":1.,"delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "a trailing comma", Responses, R"({"type":"response.output_text.delta","delta":"x",})", Kind::Unsure, "", std::nullopt },
        { "text after the object", Responses, responses_delta(R"("x")") + " x", Kind::Unsure, "", std::nullopt },
        { "a cut payload", Responses, R"({"type":"response.output_text.delta","delta":"x")", Kind::Unsure, "", std::nullopt },
        { "a misspelt literal", Responses, R"({"type":"response.output_text.delta","a":nul,"delta":"x"})", Kind::Unsure, "", std::nullopt },
        { "an array", Responses, R"([{"type":"response.output_text.delta","delta":"x"}])", Kind::Unsure, "", std::nullopt },
        { "nesting past the bound", Responses,
            R"({"type":"response.output_text.delta","delta":"x","deep":)" + std::string(70, '[') + std::string(70, ']') + "}", Kind::Unsure,
            "", std::nullopt },

        { "a chat increment", Chat, chat_delta(R"({"content":"x"})"), Kind::TextDelta, "x", std::nullopt },
        { "the role's empty content", Chat, chat_delta(R"({"role":"assistant","content":"","refusal":null})"), Kind::Nothing, "",
            std::nullopt },
        { "text when the content is empty", Chat, chat_delta(R"({"content":"","text":"t"})"), Kind::TextDelta, "t", std::nullopt },
        { "text when the content is null", Chat, chat_delta(R"({"content":null,"text":"t"})"), Kind::TextDelta, "t", std::nullopt },
        { "content in parts", Chat, chat_delta(R"({"content":[{"text":"p"}]})"), Kind::Unsure, "", std::nullopt },
        // An escaped key before the increment: nothing after it may be missed.
        { "an escaped key in the increment", Chat, chat_delta(R"({"a\tb":"","text":"t"})"), Kind::Unsure, "", std::nullopt },
        { "an escaped key in the choice", Chat, R"({"choices":[{"\u0069ndex":0,"delta":{"content":"x"}}]})", Kind::Unsure, "",
            std::nullopt },
        { "a delta that is no object", Chat, chat_delta(R"("x")"), Kind::Nothing, "", std::nullopt },
        { "no choices", Chat, R"({"choices":[]})", Kind::Nothing, "", std::nullopt },
        { "a first choice that is no object", Chat, R"({"choices":[1,{"delta":{"content":"x"}}]})", Kind::Nothing, "", std::nullopt },
        { "only the first choice counts", Chat, R"({"choices":[{"delta":{}},{"delta":{"content":"x"}}]})", Kind::Nothing, "", std::nullopt },
        { "a message beside the increment", Chat, R"({"choices":[{"delta":{"content":"x"},"message":{"content":"m"}}]})", Kind::TextDelta, "x",
            std::nullopt },
        { "a message alone", Chat, R"({"choices":[{"delta":{},"message":{"content":"m"}}]})", Kind::Unsure, "", std::nullopt },
        { "null usage and error", Chat, R"({"choices":[{"delta":{"content":"x"}}],"usage":null,"error":null})", Kind::TextDelta, "x",
            std::nullopt },
        { "usage", Chat, R"({"choices":[],"usage":{"total_tokens":1,"prompt_tokens":1,"completion_tokens":0}})", Kind::Unsure, "", std::nullopt },
        { "an error chunk", Chat, R"({"error":{"message":"no"}})", Kind::Unsure, "", std::nullopt },
        { "a typed chat chunk", Chat, R"({"type":"chunk","choices":[{"delta":{"content":"x"}}]})", Kind::TextDelta, "x", "chunk" },
        { "a repeated content", Chat, chat_delta(R"({"content":"a","content":"b"})"), Kind::Unsure, "", std::nullopt },
        { "a repeated first delta", Chat, R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})", Kind::Unsure, "", std::nullopt },
        { "the OpenAI route's increment", Chat, responses_delta(R"("x")"), Kind::Nothing, "", "response.output_text.delta" },
    };
}

// The number is spliced in as written, so it can also be something JSON forbids, such as "01",
// "1." or "-". Since its length varies, the members behind it move: going from 9 to 10 shifts the
// delta by one byte.
std::string sequenced_delta(std::string const& number, std::string const& delta_json)
{
    return R"({"type":"response.output_text.delta","sequence_number":)" + number + R"(,"item_id":"msg","delta":)" + delta_json + "}";
}

// Payloads read in turn by one reader: each of the same shape as one before
// it but for what the case changes (a value, its kind, the bytes between the
// values), so that it is read from the values that differ, or read in full.
struct Sequence {
    char const* name;
    ProviderRoute route;
    // The order matters, because the reader may carry over what it learnt from one payload to the
    // next. Putting a payload elsewhere changes what the sequence tests.
    std::vector<std::string> payloads;
};

// No expected readings are listed here: the test compares each payload with the other ways of
// reading it. A new sequence therefore needs payloads alone, ideally with a plain one at the end
// to show that the reader recovers.
std::vector<Sequence> sequences()
{
    auto delta = [](std::string const& json) { return responses_delta(json); };
    auto event = [](std::string const& type, std::string const& delta_json) {
        return R"({"type":")" + type + R"(","item_id":"msg","output_index":0,"content_index":0,"delta":)" + delta_json + "}";
    };
    // Varies the content alone; the sequences call chat_delta directly where further members are
    // wanted.
    auto chat = [](std::string const& content_json) { return chat_delta(R"({"content":)" + content_json + "}"); };
    return {
        { "increments that grow, shrink and empty", Responses,
            { delta(R"("a")"), delta(R"("bcd")"), delta(R"("")"), delta(R"("e")"), delta(R"("fg")"), delta(R"("fg")") } },
        { "escapes that come and go", Responses,
            { delta(R"("x")"), delta(R"("\n\"")"), delta(R"("y")"), delta(R"("\u00e9")"), delta(R"("\ud83d\ude00")"), delta(R"("\\")"),
                delta(R"("z")") } },
        { "bad escapes and bytes in a value", Responses,
            { delta(R"("x")"), delta(R"("\x")"), delta(R"("\udc00")"), delta(R"("\ud83d")"), delta("\"\xC3\xBC\""), delta("\"\xC3\x28\""),
                delta("\"a\tb\""), delta(R"("w")") } },
        { "numbers that grow, shrink and turn", Responses,
            { sequenced_delta("9", R"("a")"), sequenced_delta("10", R"("b")"), sequenced_delta("100", R"("c")"), sequenced_delta("7", R"("d")"),
                sequenced_delta("-1", R"("e")"), sequenced_delta("1.5", R"("f")"), sequenced_delta("1e5", R"("g")"),
                sequenced_delta("01", R"("h")"), sequenced_delta("1.", R"("i")"), sequenced_delta("-", R"("j")"),
                sequenced_delta(std::string(120, '9'), R"("k")"), sequenced_delta("12", R"("l")") } },
        { "another type in the same shape", Responses,
            { event("response.output_text.delta", R"("a")"), event("error", R"("b")"), event("response.output_text.done", R"("c")"),
                event("response.completed", R"("d")"), event("response.failed", R"("e")"), event(R"(response.output_text.delt\u0061)", R"("f")"),
                event("response.incomplete", R"("g")"), event("response.output_text.delta", R"("h")") } },
        { "a value of another kind", Responses,
            { delta(R"("x")"), delta("null"), delta("5"), delta(R"("y")"), delta("{}"), delta("[]"), delta("true"), delta(R"("z")") } },
        { "a string that takes in what followed it", Responses,
            { delta(R"("x")"), R"({"type":"response.output_text.delta","item_id":"msg\",\"delta\":\"q","output_index":0,"content_index":0,"delta":"x"})",
                R"({"type":"response.output_text.delta","item_id":"m","delta":"q","output_index":0,"content_index":0,"delta":"x"})",
                R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delta":"x\"}")",
                R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delta":"x","n":1})" } },
        { "the bytes between the values change", Responses,
            { delta(R"("x")"), R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delto":"x"})",
                R"({"type":"response.output_text.delta", "item_id":"msg","output_index":0,"content_index":0,"delta":"x"})",
                delta(R"("x")") + " ", delta(R"("x")") + "x", delta(R"("x",)"), delta(R"("x")").substr(0, 60),
                R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delta":"x","delta":"y"})",
                R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"d\u0065lta":"x"})", delta(R"("y")") } },
        { "a payload too long to keep between short ones", Responses,
            { delta(R"("a")"), delta("\"" + std::string(5000, 'l') + "\""), delta(R"("b")"), delta(R"("c")") } },
        // The values read anew each time are those that differed before:
        // they change again, stay, or a member the reading looks at changes.
        { "values that differed before, and then others", Responses,
            { sequenced_delta("1", R"("a")"), sequenced_delta("2", R"("b")"), sequenced_delta("3", R"("b")"), sequenced_delta("3", R"("\n")"),
                sequenced_delta("40", R"("")"), sequenced_delta("5", "null"), sequenced_delta("6", R"("c")"),
                R"({"type":"response.output_text.delta","sequence_number":7,"item_id":"msh","delta":"d"})",
                R"({"type":"response.output_text.delta","sequence_number":8,"item_id":"msi","delta":"e"})",
                R"({"type":"response.output_text.done","sequence_number":9,"item_id":"msi","delta":"f"})",
                R"({"type":"response.output_text.delta","sequence_number":10,"item_id":"msi","delta":"g"})" } },
        { "chat text behind an emptied content", Chat,
            { chat_delta(R"({"content":"a","text":"t"})"), chat_delta(R"({"content":"b","text":"t"})"), chat_delta(R"({"content":"","text":"t"})"),
                chat_delta(R"({"content":"c","text":"u"})"), chat_delta(R"({"content":"","text":""})"), chat_delta(R"({"content":"d","text":""})"),
                chat_delta(R"({"content":"","text":"v"})"), chat_delta(R"({"content":"e","text":"v"})") } },
        { "chat increments and their neighbours", Chat,
            { chat(R"("x")"), chat(R"("yz")"), chat(R"("")"), chat("null"), chat(R"("\u0041")"),
                chat_delta(R"({"content":null,"text":"t"})"), chat_delta(R"({"content":null,"text":"u"})"),
                chat_delta(R"({"content":"","text":"v"})"), chat_delta(R"({"content":[],"text":"w"})"),
                R"({"id":"c","choices":[{"index":1,"delta":{"content":"x"},"logprobs":null,"finish_reason":null}]})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":"stop"}]})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":null}],"usage":null})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":null}],"usage":{}})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":null}],"error":"e"})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"message":"m","finish_reason":null}]})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":null},{"delta":{}}]})",
                R"({"id":"c","choices":[{"index":0,"delta":{"content":"x","content":"y"},"logprobs":null,"finish_reason":null}]})",
                R"({"id":"c","type":"chunk","choices":[{"index":0,"delta":{"content":"x"},"logprobs":null,"finish_reason":null}]})",
                R"({"id":"c","type":"chunk","choices":[{"index":0,"delta":{"content":"y"},"logprobs":null,"finish_reason":null}]})",
                R"({"id":"c","type":"err\u006fr","choices":[{"index":0,"delta":{"content":"z"},"logprobs":null,"finish_reason":null}]})",
                chat(R"("end")") } },
    };
}

// The data lines' payloads of a server-sent-event body, as the reader takes them.
std::vector<std::string> payloads_of(std::string_view body)
{
    std::vector<std::string> out;
    while (!body.empty()) {
        // Without a further newline end is npos, and substr then takes the rest. An unterminated
        // last line is thus kept here, whereas the tests of StreamBodyReader expect it to be left
        // unread.
        auto end = body.find('\n');
        auto line = body.substr(0, end);
        // Steps over the newline as well; adding 1 to npos would wrap to 0 and the loop would
        // never end.
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The match is exact and at the start of the line, so event, id and comment lines drop
        // out. The 5 is the length of "data:"; an empty payload is kept as an empty string.
        if (line.starts_with("data:"))
            out.emplace_back(morvantix::trim_white_space(line.substr(5)));
    }
    return out;
}

} // namespace

TEST(LlmStreamPayload, ReadsTheCommonShapesAndLeavesTheRest)
{
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so that no case is read with the help of an earlier payload.
        QuickPayloadReader reader(c.route);
        auto quick = reader.read(c.payload);
        EXPECT_EQ(quick.kind, c.kind);
        // Unsure hands the payload to the tree readers, so there is no text or type to hold the
        // quick reader to.
        if (c.kind != Kind::Unsure) {
            EXPECT_EQ(quick.text, c.text);
            EXPECT_EQ(quick.type, c.type);
        }
        // Checks the expectations above against the tree readers as well. Comparing with an empty
        // string makes a failure print the helper's own account of the difference.
        EXPECT_EQ(test_support::quick_reading_disagreement(c.route, c.payload), "");
    }
}

// One reader over payloads of one shape reads each as a reader that has read
// nothing before and as the tree readers do.
TEST(LlmStreamPayload, PayloadsOfTheLastOnesShapeReadAsAlone)
{
    for (auto const& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        // Built once per sequence, outside the inner loop. A reader made anew for each payload
        // would have no previous shape to go by, and the test would no longer reach the case it is
        // for.
        QuickPayloadReader reader(sequence.route);
        for (auto const& payload : sequence.payloads) {
            // A failure then shows the payload itself beneath the name of its sequence.
            SCOPED_TRACE(payload);
            EXPECT_EQ(test_support::quick_reading_disagreement(reader, sequence.route, payload), "");
        }
    }
}

// Every data line of the recordings: the quick reading agrees with the tree
// readers, and reads every increment the tree readers find alone.
TEST(LlmStreamPayload, AgreesWithTheTreeReadersOnEveryRecordedLine)
{
    // Counts the plain increments met, so that the test cannot pass on recordings that contain
    // none.
    std::size_t increments = 0;
    for (auto const& entry : std::filesystem::directory_iterator(test_support::fixtures_dir())) {
        if (entry.path().extension() != ".sse")
            continue;
        auto file = entry.path().filename().string();
        SCOPED_TRACE(file);
        // The file name decides the route: a recording whose name does not begin with "openai-" is
        // read as chat, so a new one for the Responses route needs that prefix.
        auto route = file.starts_with("openai-") ? Responses : Chat;
        for (auto const& payload : payloads_of(test_support::read_text(entry.path()))) {
            SCOPED_TRACE(payload);
            // Comes before the check for valid JSON, so that lines such as [DONE] are compared
            // too.
            EXPECT_EQ(test_support::quick_reading_disagreement(route, payload), "");
            auto tree = shell::read_json(payload);
            if (!tree)
                continue;
            // True for payloads that carry an increment and nothing else to act on. In a chat
            // chunk, usage or an error beside the text rules it out, because the quick reader
            // leaves those to the tree readers.
            bool only_an_increment = route == Responses
                ? morvantix::read_responses_stream_event(*tree).kind == morvantix::ResponsesStreamEvent::Kind::TextDelta
                : [&] {
                      auto chunk = morvantix::read_chat_stream_chunk(*tree);
                      return chunk.delta && !chunk.usage && !chunk.error;
                  }();
            if (!only_an_increment)
                continue;
            ++increments;
            QuickPayloadReader reader(route);
            // Agreement alone would also hold for a reader that answered Unsure to each payload,
            // since that counts as no disagreement. This line requires that plain increments
            // really are read the quick way, and by a reader with no earlier payload to lean on.
            EXPECT_EQ(reader.read(payload).kind, Kind::TextDelta);
        }
    }
    EXPECT_GT(increments, 0u);
}
