// What a streaming run sends on its channel: any number of Token messages,
// then one Complete or one Error.
#pragma once

#include <llm/types.hpp>

#include <shell/invoke.hpp>

#include <string>
#include <variant>

namespace morvantix {

struct StreamMessage {
    struct Token {
        std::string delta;
    };
    struct Complete {
        std::string text;
        GenerationStats stats;
    };
    struct Error {
        std::string error;
    };

    std::variant<Token, Complete, Error> value;

    bool is_terminal() const { return !std::holds_alternative<Token>(value); }
};

// {"event": variant name, "data": {its fields}}, members in that order.
shell::OrderedJson stream_message_json(StreamMessage const& message);
// The same as JSON text, as the channel writes it; a Token, the message of
// every piece, is written without building the tree.
std::string stream_message_text(StreamMessage const& message);

} // namespace morvantix
