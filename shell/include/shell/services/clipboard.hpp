// The clipboard service ("clipboard-manager"): plain text, through the
// backend's clipboard, so the pages' writes move the change counter the core
// watches while it captures a selection.
#pragma once

#include <shell/service.hpp>

#include <string_view>

namespace shell {

class ClipboardService final : public Service {
public:
    std::string_view name() const override { return "clipboard-manager"; }

    // `write_text` {text} → null; `read_text` {} → text, or null when the
    // clipboard holds no text. Both run off the main thread: the owner of the
    // clipboard may be slow to answer.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;
};

} // namespace shell
