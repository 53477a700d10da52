// The hash-and-displace lookup shared by morvantix_embedgen, which searches the
// seed and displacements, and the generated embedded set, which only looks up.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace shell::perfect_hash {

struct Displacement {
    std::uint32_t d0 { 0 };
    std::uint32_t d1 { 0 };
};

constexpr std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// FNV-1a over the key from a seeded start, then a finaliser so that nearby
// seeds give unrelated slots.
constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed)
{
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets)
{
    return static_cast<std::size_t>((h >> 40) % buckets);
}

// The slot of a key whose bucket has the given displacement; the two halves of
// the hash act as the pair of independent functions the scheme needs.
constexpr std::size_t slot_of(std::uint64_t h, Displacement d, std::size_t slots)
{
    std::uint64_t f1 = h & 0xffffffffULL;
    std::uint64_t f2 = (h >> 32) | 1;
    return static_cast<std::size_t>((f1 + d.d0 * f2 + d.d1) % slots);
}

constexpr std::size_t lookup_slot(std::string_view key, std::uint64_t seed,
    std::span<Displacement const> pairs, std::size_t slots)
{
    auto h = hash(key, seed);
    return slot_of(h, pairs[bucket_of(h, pairs.size())], slots);
}

} // namespace shell::perfect_hash
