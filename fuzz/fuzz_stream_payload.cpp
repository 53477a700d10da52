// The quick reading of a stream payload against the tree readers: wherever
// it reads a payload, it must say what they say of it.
//
// Input: one byte choosing the route, then the payload.
#include "../tests/unit/support/quick_payload_check.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto route = data[0] & 1 ? morvantix::ProviderRoute::OpenRouterChat : morvantix::ProviderRoute::OpenAiResponses;
    std::string_view payload(reinterpret_cast<char const*>(data + 1), size - 1);
    if (!test_support::quick_reading_disagreement(route, payload).empty())
        std::abort();
    return 0;
}
