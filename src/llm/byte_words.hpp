// Bytes looked at eight at a time, in a 64-bit word read from any address
// (little-endian machines). A mark is the high bit of a byte: the lowest mark
// of a word is exact, those above it may not be.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvantix::byte_words {

inline constexpr bool k_usable = std::endian::native == std::endian::little;
inline constexpr std::uint64_t k_ones = 0x0101010101010101u;
inline constexpr std::uint64_t k_highs = 0x8080808080808080u;

inline std::uint64_t load(char const* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Marks the bytes below `limit` (at most 0x80).
constexpr std::uint64_t below(std::uint64_t word, std::uint8_t limit)
{
    return (word - k_ones * limit) & ~word & k_highs;
}

// Marks the bytes equal to `c`.
constexpr std::uint64_t equal_to(std::uint64_t word, char c)
{
    return below(word ^ (k_ones * static_cast<unsigned char>(c)), 1);
}

// Where the lowest mark lies; `marks` is not 0.
constexpr std::size_t first_marked(std::uint64_t marks)
{
    return std::size_t(std::countr_zero(marks)) / 8;
}

} // namespace morvantix::byte_words
