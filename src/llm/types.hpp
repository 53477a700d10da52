// The records a model run reports (token counts and timing) and the choice of
// provider route, shared by the request builders, the reply readers and the commands.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvantix {

// Counts as the provider reported them; all 0 when it reported no complete usage.
struct TokenCounts {
    std::uint64_t total { 0 };
    std::uint64_t input { 0 };
    std::uint64_t output { 0 };

    bool operator==(TokenCounts const&) const = default;
};

struct GenerationStats {
    TokenCounts tokens;
    std::uint64_t duration { 0 }; // whole milliseconds on the monotonic clock, rounded down

    bool operator==(GenerationStats const&) const = default;
};

// JSON forms {"total","input","output"} and {"tokens","duration"}, members in
// this order (the shell's JSON type keeps insertion order).
template<typename BasicJson>
void to_json(BasicJson& json, TokenCounts const& counts)
{
    json = BasicJson::object();
    json["total"] = counts.total;
    json["input"] = counts.input;
    json["output"] = counts.output;
}

template<typename BasicJson>
void to_json(BasicJson& json, GenerationStats const& stats)
{
    json = BasicJson::object();
    json["tokens"] = BasicJson(stats.tokens);
    json["duration"] = stats.duration;
}

enum class ProviderRoute {
    OpenAiResponses, // POST /v1/responses
    OpenRouterChat,  // POST /api/v1/chat/completions
};

// Exactly "openrouter" selects OpenRouter; any other text, other letter cases
// and the empty text included, goes to OpenAI.
constexpr ProviderRoute route_for_provider(std::string_view provider)
{
    return provider == "openrouter" ? ProviderRoute::OpenRouterChat : ProviderRoute::OpenAiResponses;
}

} // namespace morvantix
