// The clipboard service ("clipboard-manager"): plain text. On the headless
// backend the clipboard is held in memory; the desktop backend's form is not
// built yet, so there its commands are not found.
#pragma once

#include <shell/service.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Managed state on the headless backend, shared with whatever else reads the clipboard.
class MemoryClipboard {
public:
    std::optional<std::string> read_text() const;
    void write_text(std::string text);

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
};

class ClipboardService final : public Service {
public:
    std::string_view name() const override { return "clipboard-manager"; }

    std::expected<void, std::string> start(App& app) override;

    // `write_text` {text} → null; `read_text` {} → text, or null when empty.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    std::shared_ptr<MemoryClipboard> m_memory; // null where the form is not built
};

} // namespace shell
