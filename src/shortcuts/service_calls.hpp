// The global-shortcut service as the shortcut code calls it.
#pragma once

#include <shell/app.hpp>
#include <shell/services/global_shortcut.hpp>

#include <expected>
#include <string>

namespace morvantix::shortcut_calls {

inline std::expected<void, std::string> register_shortcut(shell::App const& app, shell::Shortcut const& shortcut,
    shell::ShortcutHandler handler)
{
    auto service = app.state<shell::GlobalShortcuts>();
    if (!service)
        return std::unexpected(std::string("the global-shortcut service is not running"));
    return service->register_shortcut(shortcut, std::move(handler));
}

inline std::expected<void, std::string> unregister_shortcut(shell::App const& app, shell::Shortcut const& shortcut)
{
    auto service = app.state<shell::GlobalShortcuts>();
    if (!service)
        return std::unexpected(std::string("the global-shortcut service is not running"));
    return service->unregister_shortcut(shortcut);
}

// Parses and unregisters a recorded text; a text that no longer parses and a
// refusal are both ignored.
inline void unregister_text(shell::App const& app, std::string const& text)
{
    if (auto parsed = shell::parse_accelerator(text))
        (void)unregister_shortcut(app, *parsed);
}

} // namespace morvantix::shortcut_calls
