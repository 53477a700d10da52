// The call envelope of the page protocol and the replies to it.
#pragma once

#include <shell/invoke.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CallEnvelope {
    Json id; // a number
    std::string command;
    Payload payload;
    // JSON pointers into `args` of keys that stood twice in one object; the
    // parsed payload keeps only the last of each.
    std::vector<std::string> duplicate_keys;
};

struct EnvelopeError {
    Json id; // null when the message carried no usable id
    std::string text; // "invalid message: …"
};

enum class IdRule {
    Required,
    Optional, // a missing id stays null
};

// JSON.stringify writes a surrogate without its partner as an escape (text
// cut mid-emoji), and other writers let them stand too; a parser that makes
// UTF-8 refuses them. Answers the JSON text with each such escape written as
// U+FFFD, or nothing when the text needs no change.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

std::expected<CallEnvelope, EnvelopeError> parse_call_envelope(std::string_view text);
std::expected<CallEnvelope, EnvelopeError> parse_call_object(Json const& message, IdRule id_rule);

Json reply_envelope(Json const& id, Reply const& reply);
Json error_envelope(Json const& id, std::string_view text);

// Never throws: text that is not UTF-8 is replaced.
std::string dump_json(Json const& value);

// dump_json(reply_envelope(id, reply)) without a copy of the reply's value.
std::string reply_text(Json const& id, Reply const& reply);

} // namespace shell
