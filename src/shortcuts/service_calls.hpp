// The global-shortcut service as the shortcut code calls it.
#pragma once

#include <shell/app.hpp>
#include <shell/services/global_shortcut.hpp>

#include <expected>
#include <string>

namespace morvantix::shortcut_calls {

// Each registration is made in the name of its field of ShortcutState, so that
// letting go of one never drops another's registration of the same combination.
inline std::string const k_global_owner = "global shortcut";
inline std::string const k_clipboard_owner = "global clipboard shortcut";
inline std::string prompt_owner(std::string const& prompt_id)
{
    return "prompt " + prompt_id;
}

inline std::expected<void, std::string> register_shortcut(shell::App const& app, shell::Shortcut const& shortcut,
    shell::ShortcutHandler handler, std::string const& owner)
{
    auto service = app.state<shell::GlobalShortcuts>();
    if (!service)
        return std::unexpected(std::string("the global-shortcut service is not running"));
    return service->register_shortcut(shortcut, std::move(handler), owner);
}

// Fails when the owner does not hold the combination (its registration was refused).
inline std::expected<void, std::string> unregister_shortcut(shell::App const& app, shell::Shortcut const& shortcut,
    std::string const& owner)
{
    auto service = app.state<shell::GlobalShortcuts>();
    if (!service)
        return std::unexpected(std::string("the global-shortcut service is not running"));
    return service->unregister_shortcut(shortcut, owner);
}

// Parses and unregisters a recorded text; a text that no longer parses and a
// refusal are both ignored.
inline void unregister_text(shell::App const& app, std::string const& text, std::string const& owner)
{
    if (auto parsed = shell::parse_accelerator(text))
        (void)unregister_shortcut(app, *parsed, owner);
}

} // namespace morvantix::shortcut_calls
