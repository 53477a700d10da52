// The provider request shared by the streaming and the one-shot run: route,
// URL, headers and body on a client of its own; and the text a failed send
// shows the user.
#pragma once

#include <llm/request_body.hpp>

#include <shell/context.hpp>
#include <shell/http_client.hpp>

#include <string>
#include <string_view>

namespace morvantix {

// Where requests go: the two API origins (configuration values, loopback
// doubles in tests) and the maker's origin sent as "HTTP-Referer".
struct ProviderEndpoints {
    std::string openai_origin;
    std::string openrouter_origin;
    std::string maker_origin;
};

ProviderEndpoints provider_endpoints(shell::Context const& context);

// POST to the route's endpoint with "Authorization", "Content-Type" and, on
// the OpenRouter route, "HTTP-Referer" and "X-Title", in that order. The key
// goes into its header unchanged; the client refuses one that is no valid
// header value, and nothing is sent then.
shell::http::Request build_provider_request(ProviderEndpoints const& endpoints, ProviderRequestOptions const& options,
    std::string_view api_key, std::string prompt, bool stream);

// "Request failed: " and the client's description on one line. The page falls
// back to a one-shot request when a stream fails with "403" or "stream" in its
// text, so a description holding either (in a URL, say) loses its URL part.
std::string request_failed_text(std::string_view description);

} // namespace morvantix
