// The accessibility-permission service ("macos-permissions"). Linux asks no
// permission to read the selection or send keystrokes, so every check and
// every request answers granted.
#pragma once

#include <shell/service.hpp>

#include <string_view>

namespace shell {

class AccessibilityService final : public Service {
public:
    std::string_view name() const override { return "macos-permissions"; }

    // The six check_*_permission and six request_*_permission commands, no arguments: true.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;
};

} // namespace shell
