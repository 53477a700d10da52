// The shell's JSON type. Objects keep their members in insertion order, so the
// records that reach the pages (replies, channel messages, events) and the
// store files keep the order in which they were built.
#pragma once

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

} // namespace shell
