// The shell's JSON type. Objects keep their members in insertion order, so the
// records that reach the pages (replies, channel messages, events) and the
// store files keep the order in which they were built.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <limits>
#include <string_view>

namespace shell {

using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

struct JsonReadError {
    std::size_t byte { 0 }; // where the text stops being JSON
    bool too_deep { false }; // nested deeper than allowed instead
};

// Reads JSON text in time that follows its size. (Json::parse looks each key
// up by scanning its object, so an object of n keys costs n² steps.) A
// repeated key keeps its first place and its last value, as Json::parse does.
// Objects and arrays nested deeper than max_depth are refused.
std::expected<Json, JsonReadError> read_json(std::string_view text,
    std::size_t max_depth = std::numeric_limits<std::size_t>::max());

} // namespace shell
