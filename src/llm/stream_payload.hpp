// One data line's payload read in a single pass that builds no JSON tree and
// keeps only the members the stream reader acts on. Nearly every line of a
// long answer is a text increment or an event the reader only names; those
// are read here. Anything else, and anything that is not JSON beyond doubt as
// shell::read_json takes it, is Unsure and goes to the tree readers
// (reply_parsing.hpp), which then give the same result they always did.
#pragma once

#include <llm/types.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace morvantix {

struct QuickPayload {
    enum class Kind {
        Unsure,    // read it as a tree
        Nothing,   // JSON that asks nothing of the reader
        TextDelta, // a text increment: `text`
        OtherType, // OpenAI route: an event of type `type` that the reader only names
    };

    Kind kind { Kind::Unsure };
    std::optional<std::string_view> type; // the top-level "type" when it is a string
    std::string_view text;
};

class QuickPayloadReader {
public:
    explicit QuickPayloadReader(ProviderRoute route)
        : m_route(route)
    {
    }

    // The views in the result live until the next call and as long as `payload`.
    QuickPayload read(std::string_view payload);

private:
    QuickPayload read_event(std::string_view payload);
    QuickPayload read_chunk(std::string_view payload);

    ProviderRoute m_route;
    std::string m_type_text; // where escaped strings are decoded
    std::string m_delta_text;
};

} // namespace morvantix
