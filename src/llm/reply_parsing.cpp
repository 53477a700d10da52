/*
 * Reads texts, token counts and errors out of parsed JSON, treating a missing member and one of
 * the wrong kind alike as absent. The lookups at the top answer null or none, so the readers built
 * on them can follow a path without checking each step. Chat replies are read through "choices",
 * Responses replies through "output_text", "output" and "response", going from the preferred form
 * to the fallbacks. Two functions sum up a single stream payload for each API, and the last one
 * reads a whole reply by route.
 */
#include <llm/reply_parsing.hpp>

#include <utility>

namespace morvantix {

// The pointer leads into `value` and is good only while that lives unchanged. Testing for an
// object first lets callers pass whatever kind of value an earlier lookup found.
shell::Json const* find_member(shell::Json const& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    if (found == value.end())
        return nullptr;
    return &*found;
}

std::optional<std::string_view> text_member(shell::Json const& value, std::string_view key)
{
    auto const* member = find_member(value, key);
    if (member == nullptr || !member->is_string())
        return std::nullopt;
    // Refers to the string inside the JSON value without copying it; callers that keep the text
    // make their own string.
    return std::string_view(member->get_ref<std::string const&>());
}

std::optional<std::uint64_t> token_count(shell::Json const& value)
{
    // The reader keeps "12", "-1" and "12.0" apart as unsigned, signed and
    // floating-point numbers; only the first kind is a count.
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

namespace {

std::optional<std::uint64_t> count_member(shell::Json const& usage, std::string_view key)
{
    auto const* member = find_member(usage, key);
    if (member == nullptr)
        return std::nullopt;
    return token_count(*member);
}

// All three counts or none: a usage with input and output but no total is treated as no usage.
// `usage` may be null, so a lookup's result can be passed in directly. The key names are
// parameters because the two APIs name the counts differently.
std::optional<TokenCounts> read_counts(shell::Json const* usage, std::string_view total_key,
    std::string_view input_key, std::string_view output_key)
{
    if (usage == nullptr)
        return std::nullopt;
    auto total = count_member(*usage, total_key);
    auto input = count_member(*usage, input_key);
    auto output = count_member(*usage, output_key);
    if (!total || !input || !output)
        return std::nullopt;
    return TokenCounts { *total, *input, *output };
}

// The concatenated strings and string "text" members of an array's elements.
std::string parts_text(shell::Json const& parts)
{
    std::string text;
    // Elements of other kinds add nothing, and no separator is put between parts: ["a", {"text":
    // "b"}, 5] gives "ab".
    for (auto const& part : parts) {
        if (part.is_string()) {
            text += part.get_ref<std::string const&>();
            continue;
        }
        if (auto part_text = text_member(part, "text"))
            text += *part_text;
    }
    return text;
}

// The first choice's member `key`; nullptr when "choices" is no non-empty array.
shell::Json const* first_choice_member(shell::Json const& value, std::string_view key)
{
    auto const* choices = find_member(value, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty())
        return nullptr;
    return find_member(choices->front(), key);
}

// Non-empty string content, else non-empty parts text of array content.
std::optional<std::string> content_text(shell::Json const& content)
{
    if (content.is_string()) {
        auto const& text = content.get_ref<std::string const&>();
        if (!text.empty())
            return text;
        // Empty content is none and not "", which lets parse_chat_stream_delta go on to the
        // delta's "text".
        return std::nullopt;
    }
    if (content.is_array()) {
        auto text = parts_text(content);
        if (!text.empty())
            return text;
    }
    return std::nullopt;
}

// The non-empty strings of an "output_text" array joined by line feeds.
std::optional<std::string> joined_output_text(shell::Json const& value)
{
    auto const* list = find_member(value, "output_text");
    if (list == nullptr || !list->is_array())
        return std::nullopt;
    // Stays none until the first non-empty string, so an array of empty strings sends the caller
    // on to its next form. ["a", "", "b"] gives "a\nb", with no blank line for the skipped
    // element.
    std::optional<std::string> joined;
    for (auto const& element : *list) {
        if (!element.is_string() || element.get_ref<std::string const&>().empty())
            continue;
        if (joined)
            *joined += '\n';
        else
            joined.emplace();
        *joined += element.get_ref<std::string const&>();
    }
    return joined;
}

// `holder` may be null. The fallback stands in for a missing or non-text message only; an empty
// message is returned as it is.
std::string message_or(shell::Json const* holder, std::string_view fallback)
{
    if (holder != nullptr) {
        if (auto message = text_member(*holder, "message"))
            return std::string(*message);
    }
    return std::string(fallback);
}

constexpr std::string_view k_unknown_api_error = "Unknown API error";

} // namespace

std::optional<TokenCounts> ResponsesUsage::read(shell::Json const& value)
{
    // An incomplete top-level usage falls through to the nested one just as a missing one does.
    if (auto counts = read_counts(find_member(value, "usage"), "total_tokens", "input_tokens", "output_tokens"))
        return counts;
    auto const* response = find_member(value, "response");
    if (response == nullptr)
        return std::nullopt;
    return read_counts(find_member(*response, "usage"), "total_tokens", "input_tokens", "output_tokens");
}

std::optional<TokenCounts> ChatUsage::read(shell::Json const& value)
{
    return read_counts(find_member(value, "usage"), "total_tokens", "prompt_tokens", "completion_tokens");
}

std::optional<std::string> parse_chat_stream_delta(shell::Json const& chunk)
{
    auto const* delta = first_choice_member(chunk, "delta");
    if (delta == nullptr)
        return std::nullopt;
    // Content that is null, empty or of another kind does not end the search; the delta's "text"
    // is still tried.
    if (auto const* content = find_member(*delta, "content")) {
        if (auto text = content_text(*content))
            return text;
    }
    if (auto text = text_member(*delta, "text"); text && !text->empty())
        return std::string(*text);
    return std::nullopt;
}

std::optional<std::string> extract_chat_message_text_optional(shell::Json const& reply)
{
    auto const* message = first_choice_member(reply, "message");
    if (message == nullptr)
        return std::nullopt;
    auto const* content = find_member(*message, "content");
    if (content == nullptr)
        return std::nullopt;
    return content_text(*content);
}

std::string extract_chat_message_text(shell::Json const& reply)
{
    return extract_chat_message_text_optional(reply).value_or(std::string {});
}

std::string extract_responses_text(shell::Json const& reply)
{
    // The forms are alternatives and the first with text wins, so a reply that carries the same
    // answer in two forms does not yield it twice.
    if (auto joined = joined_output_text(reply))
        return std::move(*joined);

    if (auto const* output = find_member(reply, "output"); output != nullptr && output->is_array()) {
        std::string text;
        // Items without a content array are passed over. The texts are joined directly, unlike the
        // "output_text" strings: "a" and "b" give "ab" here and "a\nb" there.
        for (auto const& item : *output) {
            auto const* content = find_member(item, "content");
            if (content == nullptr || !content->is_array())
                continue;
            // Bare strings are skipped here, unlike the chat readers' parts.
            for (auto const& part : *content) {
                if (auto part_text = text_member(part, "text"))
                    text += *part_text;
            }
        }
        if (!text.empty())
            return text;
    }

    if (auto const* response = find_member(reply, "response")) {
        if (auto joined = joined_output_text(*response))
            return std::move(*joined);
    }
    return {};
}

std::optional<std::string> chat_stream_error(shell::Json const& chunk)
{
    auto const* error = find_member(chunk, "error");
    // A null "error" means no failure. A non-null one that is no object, such as a bare string, is
    // still a failure, but gives the fallback message because no "message" can be found in it.
    if (error == nullptr || error->is_null())
        return std::nullopt;
    return message_or(error, k_unknown_api_error);
}

ChatStreamChunk read_chat_stream_chunk(shell::Json const& chunk)
{
    ChatStreamChunk result;
    // An error does not stop the other fields from being read, so one chunk can bring an error,
    // text and usage together.
    result.error = chat_stream_error(chunk);
    result.delta = parse_chat_stream_delta(chunk);
    // Reading the message only as a substitute keeps the text of a chunk that holds both from
    // being taken twice.
    if (!result.delta)
        result.message = extract_chat_message_text_optional(chunk);
    result.usage = ChatUsage::read(chunk);
    return result;
}

ResponsesStreamEvent read_responses_stream_event(shell::Json const& event)
{
    using Kind = ResponsesStreamEvent::Kind;
    ResponsesStreamEvent result;

    auto type = text_member(event, "type");
    if (!type) {
        // Here a null "error" counts as present, unlike in chat_stream_error, and gives the
        // fallback message.
        auto const* error = find_member(event, "error");
        if (error == nullptr)
            return result;
        result.kind = Kind::UntypedError;
        result.text = message_or(error, k_unknown_api_error);
        return result;
    }

    if (*type == "response.output_text.delta") {
        // A delta event without a text "delta" stays Nothing; it does not become OtherType,
        // although its type is known.
        if (auto delta = text_member(event, "delta")) {
            result.kind = Kind::TextDelta;
            result.text = std::string(*delta);
        }
        return result;
    }
    if (*type == "response.completed") {
        // Both readers get the inner "response" object, so its "usage" and "output_text" are found
        // at their top level. Without that member the event stays Nothing.
        if (auto const* response = find_member(event, "response")) {
            result.kind = Kind::Completed;
            result.usage = ResponsesUsage::read(*response);
            result.text = extract_responses_text(*response);
        }
        return result;
    }
    if (*type == "error") {
        result.kind = Kind::Error;
        // The documented error event carries its message at the top level;
        // the nested form is read first.
        auto const* error = find_member(event, "error");
        if (auto nested = error != nullptr ? text_member(*error, "message") : std::nullopt)
            result.text = std::string(*nested);
        else
            result.text = message_or(&event, k_unknown_api_error);
        return result;
    }
    if (*type == "response.failed") {
        result.kind = Kind::Failed;
        auto const* response = find_member(event, "response");
        // Either lookup may come back null, and message_or then gives "Response failed".
        result.text = message_or(response != nullptr ? find_member(*response, "error") : nullptr, "Response failed");
        return result;
    }
    result.kind = Kind::OtherType;
    result.text = std::string(*type);
    return result;
}

// Missing or incomplete usage becomes zeros, which a caller cannot tell from counts reported as
// zero.
GenerationReply read_generation_reply(ProviderRoute route, shell::Json const& reply)
{
    if (route == ProviderRoute::OpenRouterChat)
        return { extract_chat_message_text(reply), ChatUsage::read(reply).value_or(TokenCounts {}) };
    return { extract_responses_text(reply), ResponsesUsage::read(reply).value_or(TokenCounts {}) };
}

} // namespace morvantix
