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

#include <cstddef>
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

// What the records that one call of `read_framed` read are.
struct FramedRun {
    std::size_t records { 0 };
    QuickPayload::Kind kind { QuickPayload::Kind::Unsure };
    std::optional<std::string_view> type;
};

class QuickPayloadReader {
public:
    explicit QuickPayloadReader(ProviderRoute route);
    ~QuickPayloadReader();
    QuickPayloadReader(QuickPayloadReader&&) noexcept;
    QuickPayloadReader& operator=(QuickPayloadReader&&) noexcept;

    // The views in the result live until the next call and as long as `payload`.
    QuickPayload read(std::string_view payload);

    // The stream's bytes just before and after the payload `read` has just
    // read, when it read it by the kept shape (else nothing is framed): the
    // lines since the last data line, and the rest of the line. Until the
    // next `read`, bytes that are those but for the values that changed,
    // each a value of the same kind, are read by `read_framed`.
    void frame(std::string_view before, std::string_view after);
    // Reads the records at the start of `bytes` that are the framed bytes but
    // for their values, each of the same kind (the whole frame in `bytes`):
    // appends their texts to `texts` and returns how many bytes they take,
    // 0 for none. All are of the kind and type `run` says; its views live
    // as those of `read`, and as long as `bytes`.
    std::size_t read_framed(std::string_view bytes, std::string& texts, FramedRun& run);

private:
    QuickPayload read_any(std::string_view payload);
    void read_changing(std::string_view payload, QuickPayload& out);
    QuickPayload decide(bool keep, std::string_view payload);

    ProviderRoute m_route;
    // The last payload read in full: a payload that differs from it only in
    // its strings' and numbers' values is read from those values alone.
    std::unique_ptr<PayloadShape> m_shape;
    std::string m_type_text; // where escaped strings are decoded
    std::string m_delta_text;
    bool m_in_shape { false }; // the last payload `read` read was of the kept shape
};

} // namespace morvantix
