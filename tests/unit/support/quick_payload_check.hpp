// Whether the quick reading of a stream payload says what the tree readers
// say of it: the same increment, type and kind, and Unsure wherever they
// would find more (an end, an error, usage, a whole message) or no JSON.
#pragma once

#include <llm/reply_parsing.hpp>
#include <llm/stream_payload.hpp>

#include <shell/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// "" when the two agree on `reader`'s reading of the payload, else what differs.
// A reader that has read payloads before must also say what a new one says.
inline std::string quick_reading_disagreement(morvantix::QuickPayloadReader& reader, morvantix::ProviderRoute route, std::string_view payload)
{
    using Kind = morvantix::QuickPayload::Kind;
    auto quick = reader.read(payload);
    morvantix::QuickPayloadReader fresh_reader(route);
    auto fresh = fresh_reader.read(payload);
    if (quick.kind != fresh.kind || quick.type != fresh.type || quick.text != fresh.text)
        return "read otherwise than by a reader that has read nothing before";
    if (quick.kind == Kind::Unsure)
        return {};
    auto tree = shell::read_json(payload);
    if (!tree)
        return "read quickly, but it is no JSON";
    std::optional<std::string_view> type = morvantix::text_member(*tree, "type");
    if (quick.type != type)
        return "another type";

    Kind kind = Kind::Nothing;
    std::string text;
    if (route == morvantix::ProviderRoute::OpenAiResponses) {
        using Event = morvantix::ResponsesStreamEvent::Kind;
        auto event = morvantix::read_responses_stream_event(*tree);
        if (event.kind == Event::TextDelta) {
            kind = Kind::TextDelta;
            text = event.text;
        } else if (event.kind == Event::OtherType) {
            kind = Kind::OtherType;
            if (event.text != type)
                return "the tree reader's type differs from the type member";
        } else if (event.kind != Event::Nothing) {
            return "read quickly, but the tree reader finds an end or an error";
        }
    } else {
        auto chunk = morvantix::read_chat_stream_chunk(*tree);
        if (chunk.error || chunk.usage || chunk.message)
            return "read quickly, but the tree reader finds an error, usage or a message";
        if (chunk.delta) {
            kind = Kind::TextDelta;
            text = *chunk.delta;
        }
    }
    if (quick.kind != kind)
        return "another kind";
    if (quick.text != (kind == Kind::TextDelta ? std::string_view(text) : std::string_view()))
        return "another increment";
    return {};
}

// The same for a reader that has read nothing before.
inline std::string quick_reading_disagreement(morvantix::ProviderRoute route, std::string_view payload)
{
    morvantix::QuickPayloadReader reader(route);
    return quick_reading_disagreement(reader, route, payload);
}

} // namespace test_support
