#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, padded to a multiple of four, nothing else.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

} // namespace shell
