// The model-API origins of the configuration, given to the pages: the
// catalogue of OpenRouter's models is fetched by the page itself, from the
// same origin the content-security policy admits for connections.
#pragma once

#include <shell/service.hpp>

#include <string>
#include <string_view>

namespace morvantix {

// Defines the frozen `window.__MORVANTIX_API_ORIGINS__` {openrouter}.
std::string api_origins_page_script(std::string_view openrouter_origin);

class ApiOriginsService final : public shell::Service {
public:
    std::string_view name() const override { return "api-origins"; }
    std::expected<void, std::string> start(shell::App& app) override;
    std::string page_script() const override { return api_origins_page_script(m_openrouter_origin); }
    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }

private:
    std::string m_openrouter_origin;
};

} // namespace morvantix
