/*
 * Builds the HTTP request for a provider and words the message for a failed send. The provider's
 * route decides the URL and the extra headers, and the body is made from the same options. Origins
 * lose their trailing slashes beforehand, because the paths added to them start with one.
 */
#include <llm/provider_request.hpp>

#include <shell/text.hpp>

namespace morvantix {

namespace {

constexpr std::string_view k_display_name = "Morvantix";

std::string without_trailing_slash(std::string origin)
{
    while (origin.ends_with('/'))
        origin.pop_back();
    return origin;
}

// "403" matches anywhere, even inside a longer number such as 4030, and "stream" matches in either
// case.
bool triggers_fallback(std::string_view text)
{
    if (text.find("403") != std::string_view::npos)
        return true;
    return shell::text::ascii_lowered(text).find("stream") != std::string::npos;
}

} // namespace

ProviderEndpoints provider_endpoints(shell::Context const& context)
{
    auto const& config = context.config;
    return { without_trailing_slash(config.api_origins.openai), without_trailing_slash(config.api_origins.openrouter),
        without_trailing_slash(config.maker_origin) };
}

shell::http::Request build_provider_request(ProviderEndpoints const& endpoints, ProviderRequestOptions const& options,
    std::string_view api_key, std::string prompt, bool stream)
{
    auto route = route_for_provider(options.provider);
    shell::http::Request request;
    request.method = "POST";
    request.url = route == ProviderRoute::OpenRouterChat ? endpoints.openrouter_origin + "/api/v1/chat/completions"
                                                         : endpoints.openai_origin + "/v1/responses";
    request.headers.push_back({ "Authorization", "Bearer " + std::string(api_key) });
    request.headers.push_back({ "Content-Type", "application/json" });
    if (route == ProviderRoute::OpenRouterChat) {
        request.headers.push_back({ "HTTP-Referer", endpoints.maker_origin });
        request.headers.push_back({ "X-Title", std::string(k_display_name) });
    }
    // Works out the route again from the same `options.provider`, so the body has the shape that
    // the chosen URL expects.
    request.body = provider_request_body(options, std::move(prompt), stream);
    return request;
}

std::string request_failed_text(std::string_view description)
{
    std::string line(description);
    for (auto& c : line) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 text would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    if (triggers_fallback(line)) {
        // Cutting the URL comes first, since it may be the only part that matches and the rest
        // still tells the cause. If what remains matches too, the whole description gives way to a
        // neutral one.
        if (auto cut = line.find(" for url ("); cut != std::string::npos)
            line.resize(cut);
        if (triggers_fallback(line))
            line = "error sending request";
    }
    return "Request failed: " + line;
}

} // namespace morvantix
