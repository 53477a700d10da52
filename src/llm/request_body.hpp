// What goes to a provider: the prompt made from a template and the input text,
// and the JSON bodies of the OpenAI Responses and OpenRouter chat requests.
#pragma once

#include <llm/types.hpp>

#include <shell/invoke.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantix {

// The fixed instruction sent with every request (225 bytes).
inline constexpr std::string_view SYSTEM_PROMPT
    = "You are an AI called Morvantix. You should only return the result of whatever the user's prompt was. "
      "Never return more unnecessary phrases such as 'here you go' etc. You should only ever return purely "
      "what the user asked for.";

// The text without the characters of the Unicode White_Space property at its
// two ends. Bytes that are no valid UTF-8 are not white space.
std::string_view trim_white_space(std::string_view text);

// The trimmed template with every "{{input}}" (exact, case-sensitive) replaced
// by the input verbatim; an empty template gives the input, a template without
// the placeholder gives template + "\n\n" + input.
std::string apply_prompt_template(std::string_view prompt_template, std::string_view input);

struct ReasoningOptions {
    std::string effort;
};

struct TextOptions {
    std::string verbosity;
};

// Members in wire order; an empty optional is left out of the JSON.
struct ResponsesRequest {
    std::string model;
    std::string instructions;
    std::string input;
    bool stream { false };
    std::optional<double> temperature;
    std::optional<double> top_p;
    std::optional<std::uint32_t> max_output_tokens;
    std::optional<ReasoningOptions> reasoning;
    std::optional<TextOptions> text;
};

struct ChatMessage {
    std::string role;
    std::string content;
};

struct ProviderRouting {
    std::optional<std::string> sort;
    std::vector<std::string> only; // left out of the JSON when empty
    bool allow_fallbacks { true };
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    bool stream { false };
    std::optional<double> temperature;
    std::optional<double> top_p;
    std::optional<std::uint32_t> max_tokens;
    std::optional<ProviderRouting> provider;
};

// "reasoning" and "text" are set only for the models "gpt-5", "gpt-5-mini" and "gpt-5-nano".
ResponsesRequest build_responses_request(std::string model, std::string prompt, bool stream,
    std::optional<double> temperature, std::optional<double> top_p, std::optional<std::uint32_t> max_output_tokens);

// "provider" is left out only for the sort "default" without a pinned provider.
ChatRequest build_chat_request(std::string model, std::string prompt, bool stream, std::string routing_sort,
    std::optional<std::string> pinned_provider, std::optional<double> temperature, std::optional<double> top_p,
    std::optional<std::uint32_t> max_tokens);

shell::OrderedJson request_json(ResponsesRequest const& request);
shell::OrderedJson request_json(ChatRequest const& request);

// The exact body bytes: compact JSON, members in wire order, floats in their
// shortest round-trip form (1 is written "1.0").
std::string request_body(ResponsesRequest const& request);
std::string request_body(ChatRequest const& request);

// The command's values that shape the body, read the same way by the
// streaming and the one-shot run. The API key is not among them.
struct ProviderRequestOptions {
    std::string provider; // route_for_provider decides the route
    std::string model;
    std::optional<std::string> routing_sort; // none counts as "default"
    std::optional<std::string> pinned_provider;
    std::optional<double> temperature;
    std::optional<double> top_p;
    std::optional<std::uint32_t> max_tokens;
};

// The body bytes of the options' route for a prompt: the chat body on the
// OpenRouter route, the Responses body otherwise.
std::string provider_request_body(ProviderRequestOptions const& options, std::string prompt, bool stream);

} // namespace morvantix
