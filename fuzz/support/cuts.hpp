// Piece sizes from 1 to `longest` bytes, drawn from a simple generator seeded by
// one byte of the input, so that a finding replays exactly and cuts fall inside
// tokens, escapes and multi-byte characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class Cuts {
public:
    Cuts(std::uint8_t seed, std::size_t longest)
        : m_state(seed | 0x100u)
        , m_longest(longest)
    {
    }
    std::size_t operator()()
    {
        m_state = m_state * 1103515245u + 12345u;
        return std::size_t((m_state >> 16) % m_longest + 1);
    }

private:
    std::uint32_t m_state;
    std::size_t m_longest;
};

} // namespace fuzz
