// The opener service ("opener"): addresses in the user's default program,
// only those that the opener scope allows, handed over as one argument.
#pragma once

#include <shell/service.hpp>

#include <string_view>

namespace shell {

class OpenerService final : public Service {
public:
    std::string_view name() const override { return "opener"; }

    // `open_url` {url, with?}: null once handed to the default program. A
    // named program (`with`) is refused: only the default one is used.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

    // The link rule for the browser transport, which has no native hook: a left
    // click on a link with target "_blank", or with Control or Shift held, goes
    // to `open_url`. The desktop applies the same rule in its navigation policy.
    std::string page_script() const override;
};

} // namespace shell
