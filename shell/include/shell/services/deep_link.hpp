// The deep-link service ("deep-link"): knows the program's URL schemes from
// the configuration. It never registers them with the system; that belongs
// to whatever installs the program. A launch through a link reaches the
// running instance like any second launch.
#pragma once

#include <shell/invoke.hpp>
#include <shell/service.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The schemes of the "deep-link" settings ({"desktop": {"schemes": [...]}});
// absent settings give none.
std::expected<std::vector<std::string>, std::string> parse_deep_link_schemes(Json const* settings);

class DeepLinkService final : public Service {
public:
    std::string_view name() const override { return "deep-link"; }

    std::expected<void, std::string> start(App& app) override;

    // No window is granted any of its commands.
    bool handle(App&, AdmittedCall const&, Invoke&) override { return false; }

    std::vector<std::string> const& schemes() const { return m_schemes; }

private:
    std::vector<std::string> m_schemes;
};

} // namespace shell
