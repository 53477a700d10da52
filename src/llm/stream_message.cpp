/*
 * Turns a stream message into JSON, as an ordered tree or as text. The text of a Complete or an
 * Error is the dumped tree, while a Token is put together by hand from a fixed start, its escaped
 * delta and two braces. Both ways must give the same bytes, so a change to the Token's member
 * names, their order or the escaping has to be made in both.
 */
#include <llm/stream_message.hpp>

#include <llm/byte_words.hpp>

#include <shell/text.hpp>

namespace morvantix {

namespace {

// The escape of a byte below 0x20, as the JSON writer spells it.
void append_control(std::string& out, unsigned char c)
{
    switch (c) {
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        constexpr char k_hex[] = "0123456789abcdef";
        out += "\\u00";
        out += k_hex[c >> 4];
        out += k_hex[c & 0xF];
    }
}

// `text` as a JSON string, the bytes the JSON writer gives (UTF-8 kept as it
// is, malformed UTF-8 replaced): runs that need no escape copied whole.
void append_json_string(std::string& out, std::string_view text)
{
    // Replacing malformed bytes is left to the JSON writer, whose dump brings its own quotes; the
    // loop below can then copy bytes from 0x80 on unchanged.
    if (!shell::text::is_valid_utf8(text)) {
        out += shell::Json(text).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Bytes before `copied` are already written; those from `copied` to `at` need no escape. For
    // a"b the quote at 1 writes a and \", `copied` becomes 2, and the last append adds b.
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if constexpr (byte_words::k_usable) {
            using namespace byte_words;
            std::uint64_t marked = 0;
            while (at + 8 <= text.size()) {
                auto word = load(text.data() + at);
                marked = equal_to(word, '"') | equal_to(word, '\\') | below(word, 0x20);
                if (marked != 0)
                    break;
                at += 8;
            }
            if (marked != 0)
                at += first_marked(marked);
        }
        // Takes the tail of fewer than eight bytes; after a marked word it stops at once on the
        // byte found.
        while (at < text.size()) {
            auto c = static_cast<unsigned char>(text[at]);
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++at;
        }
        if (at == text.size())
            break;
        out.append(text, copied, at - copied);
        auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20) {
            append_control(out, c);
        } else {
            out += '\\';
            out += char(c);
        }
        copied = ++at;
    }
    out.append(text, copied);
    out += '"';
}

} // namespace

shell::OrderedJson stream_message_json(StreamMessage const& message)
{
    shell::OrderedJson json = shell::OrderedJson::object();
    shell::OrderedJson data = shell::OrderedJson::object();
    std::visit(
        [&]<typename T>(T const& variant) {
            if constexpr (std::is_same_v<T, StreamMessage::Token>) {
                json["event"] = "Token";
                data["delta"] = variant.delta;
            } else if constexpr (std::is_same_v<T, StreamMessage::Complete>) {
                json["event"] = "Complete";
                data["text"] = variant.text;
                data["stats"] = shell::OrderedJson(variant.stats);
            } else {
                json["event"] = "Error";
                data["error"] = variant.error;
            }
        },
        message.value);
    json["data"] = std::move(data);
    return json;
}

std::string stream_message_text(StreamMessage const& message)
{
    auto const* token = std::get_if<StreamMessage::Token>(&message.value);
    if (!token)
        return stream_message_json(message).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    constexpr std::string_view k_start = R"({"event":"Token","data":{"delta":)";
    std::string out;
    // Four of the 8 are the two quotes and two braces; the rest is room for a few escapes, and
    // more only make the string grow.
    out.reserve(k_start.size() + token->delta.size() + 8);
    out += k_start;
    append_json_string(out, token->delta);
    out += "}}";
    return out;
}

} // namespace morvantix
