// The API key of one request, kept out of what the request reports: a
// provider may echo the key in an error body or message, and those texts go
// on to the page, its saved logs and the debug log.
#pragma once

#include <string>
#include <string_view>
#include <functional>
#include <set>

namespace morvantix {

inline constexpr std::string_view k_key_mask = "[REDACTED]";
// A shorter key is no provider's key and no secret worth hiding; masking it
// would cut it out of ordinary words ("k" out of "Token").
inline constexpr std::size_t k_min_masked_key_length = 8;
// A run of this many consecutive characters of a longer key is masked on its
// own: a provider that cuts the key ("sk-…wxyz", or the first 20) still
// tells too much, and no 16 characters of a random key turn up by chance.
inline constexpr std::size_t k_masked_run_length = 16;

class KeyMask {
public:
    KeyMask() = default;
    explicit KeyMask(std::string_view api_key);

    // The text with the key replaced by k_key_mask wherever it stands: as
    // sent, JSON-escaped (\u escapes included), percent-encoded, or
    // Base64-encoded (either alphabet, within a longer encoded text too);
    // the whole key, or any run of k_masked_run_length of its characters.
    std::string apply(std::string_view text) const;

private:
    std::size_t m_window { 0 };                   // the whole key when shorter than a masked run
    std::set<std::string, std::less<>> m_windows; // every m_window characters of the key
};

} // namespace morvantix
