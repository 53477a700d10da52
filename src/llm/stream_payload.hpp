// One data line's payload read in a single pass that builds no JSON tree and
// keeps only the members the stream reader acts on. Nearly every line of a
// long answer is a text increment or an event the reader only names; those
// are read here. Anything else, and anything that is not JSON beyond doubt as
// shell::read_json takes it, is Unsure and goes to the tree readers
// (reply_parsing.hpp), which then give the same result they always did.
// A provider's lines mostly share one shape: the bytes of the last payload
// read in full but for the values of some strings and numbers. A payload of
// that shape is compared with it and only the values that differ are read.
#pragma once

#include <llm/types.hpp>

#include <memory>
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

struct PayloadShape;

class QuickPayloadReader {
public:
    explicit QuickPayloadReader(ProviderRoute route);
    ~QuickPayloadReader();
    QuickPayloadReader(QuickPayloadReader&&) noexcept;
    QuickPayloadReader& operator=(QuickPayloadReader&&) noexcept;

    // The views in the result live until the next call and as long as `payload`.
    QuickPayload read(std::string_view payload);

private:
    ProviderRoute m_route;
    // The last payload read in full: a payload that differs from it only in
    // its strings' and numbers' values is read from those values alone.
    std::unique_ptr<PayloadShape> m_shape;
    std::string m_type_text; // where escaped strings are decoded
    std::string m_delta_text;
};

} // namespace morvantix
