// The API key of one request, kept out of what the request reports: a
// provider may echo the key in an error body or message, and those texts go
// on to the page, its saved logs and the debug log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantix {

inline constexpr std::string_view k_key_mask = "[REDACTED]";
// A shorter key is no provider's key and no secret worth hiding; masking it
// would cut it out of ordinary words ("k" out of "Token").
inline constexpr std::size_t k_min_masked_key_length = 8;

class KeyMask {
public:
    KeyMask() = default;
    explicit KeyMask(std::string_view api_key);

    // The text with every occurrence of the key, as sent or as written
    // inside a JSON string, replaced by k_key_mask.
    std::string apply(std::string_view text) const;

private:
    std::vector<std::string> m_forms; // longest first
};

} // namespace morvantix
