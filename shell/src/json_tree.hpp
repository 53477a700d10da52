// The one builder of a document from the parser's events, behind read_json and
// the call envelope. An ordered object looks keys up by scanning, so each open
// object finds its keys through an index of its own once it has more than a
// few members, and the work follows the size of the text.
#pragma once

#include <shell/json.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shell::detail {

// An object or array being read.
struct JsonTreeFrame {
    Json value;
    std::size_t serial { 0 }; // which container of the document this is, counted as they open
    std::unordered_map<std::string, std::size_t> index {}; // key to member, once there are more than a few
    std::string key {}; // the member being read
    std::size_t slot { 0 }; // its place among the members
};

// Hears of every key that stands again in the object being read, before its
// value; the open containers come outermost first, that object last.
class JsonKeyWatch {
public:
    virtual void repeated_key(std::span<JsonTreeFrame const> open, std::string const& name) = 0;

protected:
    ~JsonKeyWatch() = default;
};

// read_json, telling `watch` (when given) of repeated keys.
std::expected<Json, JsonReadError> read_json_tree(std::string_view text, std::size_t max_depth, JsonKeyWatch* watch);

} // namespace shell::detail
