// The model client's commands: `stream_llm` starts a streamed run and answers
// its request id at once, `cancel_llm` asks a running stream to stop, and
// `generate_llm` runs one request without streaming and answers the result.
#pragma once

#include <llm/provider_request.hpp>
#include <llm/request_body.hpp>
#include <llm/types.hpp>

#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/invoke.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

template<>
struct shell::ArgConverter<std::uint32_t> {
    // A non-negative whole number below 2^32, not written with a fraction or an exponent.
    static std::expected<std::uint32_t, std::string> convert(Json const& value, Invoke const&);
};

namespace morvantix {

// The arguments `stream_llm` and `generate_llm` share (all but "onMessage").
struct LlmArguments {
    std::string api_key;
    ProviderRequestOptions options;
    std::string prompt_template;
    std::string text;
};

// Reads the keys in a fixed order; the first bad one gives the shell's
// argument error. A wrong "apiKey" is never quoted back.
std::expected<LlmArguments, std::string> read_llm_arguments(shell::Invoke const& call);

// A version-4 UUID from the operating system's random source, lower case.
std::string make_request_id();

struct GenerationResult {
    std::string text;
    GenerationStats stats;
};

// {"text", "stats"}, members in that order.
shell::OrderedJson generation_result_json(GenerationResult const& result);

// The one-shot request, from the template to the reply's text and usage. It
// returns at once; `done` is called once, on the HTTP client's transfer thread
// (or at once when nothing could be sent), and must not block.
using GenerationDone = std::function<void(std::expected<GenerationResult, std::string>)>;
void run_generation(ProviderEndpoints const& endpoints, LlmArguments arguments, std::chrono::steady_clock::time_point start,
    GenerationDone done);

void stream_llm(shell::App& app, shell::Invoke& call);
void cancel_llm(shell::App& app, shell::Invoke& call);
void generate_llm(shell::App& app, shell::Invoke& call);

} // namespace morvantix
