// Small encodings the bridge needs: Base64, SHA-1 for the WebSocket accept
// key, random tokens and URL query decoding.
#pragma once

#include <shell/base64.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::headless {

using shell::base64_decode;
using shell::base64_encode;

// Base64 of SHA-1 of the key and the protocol's GUID.
std::string websocket_accept_key(std::string_view client_key);

// Lower-case hex of `byte_count` bytes from the OpenSSL generator.
std::expected<std::string, std::string> random_hex(std::size_t byte_count);

// The value of one key in a query string ("a=1&label=main"), percent- and
// plus-decoded; nullopt when absent or badly encoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

} // namespace shell::headless
