// The provider stream reader on both routes: the body read whole and the same
// body cut at arbitrary places must give the same streamed text, reply, usage,
// error and line count. The Tokens themselves differ: each carries what one
// piece of the body brought.
//
// Input: one byte choosing the route, one byte seeding the cuts, then the body.
#include "support/cuts.hpp"
#include <llm/stream_reader.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using morvantix::ProviderRoute;
using morvantix::StreamBodyReader;

struct Result {
    StreamBodyReader::Outcome outcome { StreamBodyReader::Outcome::Continue };
    std::string streamed;
    std::string reply;
    std::optional<morvantix::TokenCounts> usage;
    std::string error;
    std::int64_t data_lines { 0 };

    bool operator==(Result const&) const = default;
};

template<typename Cut>
Result read(ProviderRoute route, std::string_view body, Cut next_length)
{
    Result result;
    StreamBodyReader reader(route, [&](std::string_view delta) { result.streamed += delta; });
    while (!body.empty() && result.outcome == StreamBodyReader::Outcome::Continue) {
        auto length = std::min(body.size(), next_length());
        result.outcome = reader.feed(body.substr(0, length));
        body.remove_prefix(length);
    }
    result.reply = reader.reply();
    result.usage = reader.usage();
    result.error = reader.error_message();
    result.data_lines = reader.data_lines();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    auto route = data[0] & 1 ? ProviderRoute::OpenRouterChat : ProviderRoute::OpenAiResponses;
    fuzz::Cuts cuts(data[1], 16);
    std::string_view body(reinterpret_cast<char const*>(data + 2), size - 2);

    auto whole = read(route, body, [&] { return body.size(); });
    // Cuts of 1 to 16 bytes fall inside "data:", escapes and multi-byte characters.
    auto cut = read(route, body, cuts);
    auto bytewise = read(route, body, [] { return std::size_t(1); });
    if (!(whole == cut) || !(whole == bytewise))
        std::abort();
    return 0;
}
