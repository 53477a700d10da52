/*
 * Hands the configured OpenRouter origin to the pages: start copies it from the app's context, and
 * the page script is made from that copy, so start has to come first.
 */
#include "api_origins_page.hpp"

#include <shell/app.hpp>
#include <shell/json.hpp>

namespace morvantix {

std::string api_origins_page_script(std::string_view openrouter_origin)
{
    shell::Json values { { "openrouter", openrouter_origin } };
    // ASCII-only JSON is a JavaScript literal no value can leave.
    auto literal = values.dump(-1, ' ', true, shell::Json::error_handler_t::replace);
    // Freezing the object protects its member; the property flags keep the global itself from
    // being reassigned or redefined.
    return "Object.defineProperty(window,\"__MORVANTIX_API_ORIGINS__\",{value:Object.freeze(" + literal
        + "),writable:false,configurable:false,enumerable:false});";
}

std::expected<void, std::string> ApiOriginsService::start(shell::App& app)
{
    m_openrouter_origin = app.context().config.api_origins.openrouter;
    return {};
}

} // namespace morvantix
