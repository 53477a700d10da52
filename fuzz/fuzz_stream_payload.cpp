// The quick reading of stream payloads against the tree readers: wherever it
// reads a payload, it must say what they say of it, and a reader that has
// read payloads before (of the same shape or not) must read each as a new
// reader does.
//
// Input: one byte choosing the route, then the payloads, one a line, read in
// turn by one reader (a payload holds no line feed, as in a stream). Each
// line's bytes are also a Token's text, written as the channel writes it:
// the same bytes as the JSON tree's writing.
#include "../tests/unit/support/quick_payload_check.hpp"

#include <llm/stream_message.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto route = data[0] & 1 ? morvantix::ProviderRoute::OpenRouterChat : morvantix::ProviderRoute::OpenAiResponses;
    std::string_view payloads(reinterpret_cast<char const*>(data + 1), size - 1);
    morvantix::QuickPayloadReader reader(route);
    for (;;) {
        auto end = payloads.find('\n');
        auto payload = payloads.substr(0, end);
        if (!test_support::quick_reading_disagreement(reader, route, payload).empty())
            std::abort();
        morvantix::StreamMessage token { morvantix::StreamMessage::Token { std::string(payload) } };
        if (morvantix::stream_message_text(token) != morvantix::stream_message_json(token).dump(-1, ' ', false, shell::Json::error_handler_t::replace))
            std::abort();
        if (end == std::string_view::npos)
            return 0;
        payloads.remove_prefix(end + 1);
    }
}
