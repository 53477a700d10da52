// Readers of the providers' JSON replies: token usage, stream increments, final
// texts and error messages, for one stream payload or a whole one-shot reply.
// None fails, logs or keeps state; what is not found is absent (or empty text).
#pragma once

#include <llm/types.hpp>

#include <shell/invoke.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

// The member under `key` (exact match) of an object; nullptr for a missing key
// or a value that is no object. A null member is found (and is of no kind).
shell::Json const* find_member(shell::Json const& value, std::string_view key);

// The member's text when it is a JSON string; the view lives as long as `value`.
std::optional<std::string_view> text_member(shell::Json const& value, std::string_view key);

// A token count is only a number read as a non-negative integer that fits in
// 64 bits. Negative integers, any number written with a fraction or an
// exponent ("12.0", "1e3"), strings, booleans and null are no count.
std::optional<std::uint64_t> token_count(shell::Json const& value);

// OpenAI Responses usage: "usage" with "total_tokens", "input_tokens" and
// "output_tokens", else the same under "response"."usage"; never partial.
struct ResponsesUsage {
    static std::optional<TokenCounts> read(shell::Json const& value);
};

// OpenRouter chat usage: "usage" with "total_tokens", "prompt_tokens" and
// "completion_tokens"; no fallback, never partial.
struct ChatUsage {
    static std::optional<TokenCounts> read(shell::Json const& value);
};

// The new text of one chat stream chunk: choices[0].delta's non-empty
// "content", its parts text, else its non-empty "text".
std::optional<std::string> parse_chat_stream_delta(shell::Json const& chunk);

// choices[0].message.content as a non-empty string or non-empty parts text.
// The text form gives "" when there is none, the optional form gives none.
std::string extract_chat_message_text(shell::Json const& reply);
std::optional<std::string> extract_chat_message_text_optional(shell::Json const& reply);

// The final text of a Responses reply: "output_text" strings joined by "\n",
// else the "text" of every "output" item's "content" objects, else
// "response"."output_text" like the first; else "".
std::string extract_responses_text(shell::Json const& reply);

// An OpenRouter chat chunk with a non-null "error" member reports a failure
// that arrived during the answer (HTTP 200): its "error"."message", else
// "Unknown API error". None for a chunk without one.
std::optional<std::string> chat_stream_error(shell::Json const& chunk);

// What one parsed chat stream chunk carries for the stream reader.
struct ChatStreamChunk {
    std::optional<std::string> error;   // chat_stream_error: the chunk ends the run
    std::optional<std::string> delta;   // parse_chat_stream_delta
    std::optional<std::string> message; // optional-form message text; read only when there is no delta
    std::optional<TokenCounts> usage;   // ChatUsage
};
ChatStreamChunk read_chat_stream_chunk(shell::Json const& chunk);

// What one parsed Responses stream event asks of the stream reader.
struct ResponsesStreamEvent {
    enum class Kind {
        Nothing,      // nothing to act on
        TextDelta,    // "response.output_text.delta" with a text "delta" (possibly empty): `text`
        Completed,    // "response.completed" with a "response" member: `text` (possibly empty) and `usage`
        Error,        // "error": `text` is the message
        Failed,       // "response.failed": `text` is the message
        UntypedError, // no text "type" but an "error" member: `text` is the message
        OtherType,    // any other text "type": `text` is the type
    };

    Kind kind { Kind::Nothing };
    std::string text;
    std::optional<TokenCounts> usage; // Completed only; none clears earlier counts
};
ResponsesStreamEvent read_responses_stream_event(shell::Json const& event);

// The text and usage of a whole one-shot reply, read by the route's readers.
struct GenerationReply {
    std::string text;
    TokenCounts tokens; // all 0 when the reply has no complete usage
};
GenerationReply read_generation_reply(ProviderRoute route, shell::Json const& reply);

} // namespace morvantix
