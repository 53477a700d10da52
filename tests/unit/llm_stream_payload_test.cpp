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

struct Case {
    char const* name;
    ProviderRoute route;
    std::string payload;
    Kind kind;
    std::string text;
    std::optional<std::string> type;
};

std::string responses_delta(std::string const& delta_json)
{
    return R"({"type":"response.output_text.delta","item_id":"msg","output_index":0,"content_index":0,"delta":)" + delta_json + "}";
}

std::string chat_delta(std::string const& delta_json)
{
    return R"({"id":"c","choices":[{"index":0,"delta":)" + delta_json + R"(,"logprobs":null,"finish_reason":null}]})";
}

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

// The data lines' payloads of a server-sent-event body, as the reader takes them.
std::vector<std::string> payloads_of(std::string_view body)
{
    std::vector<std::string> out;
    while (!body.empty()) {
        auto end = body.find('\n');
        auto line = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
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
        QuickPayloadReader reader(c.route);
        auto quick = reader.read(c.payload);
        EXPECT_EQ(quick.kind, c.kind);
        if (c.kind != Kind::Unsure) {
            EXPECT_EQ(quick.text, c.text);
            EXPECT_EQ(quick.type, c.type);
        }
        EXPECT_EQ(test_support::quick_reading_disagreement(c.route, c.payload), "");
    }
}

// Every data line of the recordings: the quick reading agrees with the tree
// readers, and reads every increment the tree readers find alone.
TEST(LlmStreamPayload, AgreesWithTheTreeReadersOnEveryRecordedLine)
{
    std::size_t increments = 0;
    for (auto const& entry : std::filesystem::directory_iterator(test_support::fixtures_dir())) {
        if (entry.path().extension() != ".sse")
            continue;
        auto file = entry.path().filename().string();
        SCOPED_TRACE(file);
        auto route = file.starts_with("openai-") ? Responses : Chat;
        for (auto const& payload : payloads_of(test_support::read_text(entry.path()))) {
            SCOPED_TRACE(payload);
            EXPECT_EQ(test_support::quick_reading_disagreement(route, payload), "");
            auto tree = shell::read_json(payload);
            if (!tree)
                continue;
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
            EXPECT_EQ(reader.read(payload).kind, Kind::TextDelta);
        }
    }
    EXPECT_GT(increments, 0u);
}
