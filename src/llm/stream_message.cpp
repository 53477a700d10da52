#include <llm/stream_message.hpp>

namespace morvantix {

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

} // namespace morvantix
