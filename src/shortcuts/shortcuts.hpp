// The system-wide shortcuts: the global shortcut, the global clipboard
// shortcut and each prompt's own, what the core has registered of them, the
// handlers that start an invocation on release, the start-up registration,
// the refresh of all of them and the commands that change one.
#pragma once

#include <shell/app.hpp>
#include <shell/guarded.hpp>
#include <shell/invoke.hpp>
#include <shell/services/global_shortcut.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace morvantix {

struct PromptShortcut {
    std::string shortcut;
    bool use_selected_text { true };
    bool minimal_mode { false };

    bool operator==(PromptShortcut const&) const = default;
};

using PromptShortcuts = std::map<std::string, PromptShortcut>;

// Managed state from the end of the start-up registration on. Each field has
// its own lock and no caller holds two; a lock stays held while the service
// registers or unregisters on the main thread, which never takes one.
class ShortcutState {
public:
    template<typename T>
    using Field = shell::Guarded<T>;

    Field<std::optional<std::string>> global_shortcut;
    Field<std::optional<std::string>> clipboard_shortcut;
    Field<PromptShortcuts> prompt_shortcuts;
    // The global and clipboard combinations as stored that the start-up
    // registration or the last refresh could not hold (the desktop has no
    // shortcut service, or refused them): they do nothing.
    Field<std::set<std::string>> not_held;
};

inline constexpr char const* k_state_not_initialized = "Shortcut state not initialized";

// Loaders: the store keys "shortcut" and "clipboardShortcut" of
// global-shortcut.json (a non-blank JSON string, passed on untrimmed), and the
// prompts with a shortcut from the database, which is never created here.
// Failures are printed and give nothing.
std::optional<std::string> load_global_shortcut(shell::App const& app);
std::optional<std::string> load_clipboard_shortcut(shell::App const& app);
PromptShortcuts load_prompt_shortcuts(shell::App const& app);

// Who registered a handler decides the line it writes when triggered.
enum class HandlerVariant {
    Startup, // none
    Refresh,
    Command,
};

// Each spawns the invocation on release and ignores the press.
shell::ShortcutHandler global_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text);
shell::ShortcutHandler clipboard_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text);
shell::ShortcutHandler prompt_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text,
    std::string prompt_id, bool use_selected_text, bool minimal_mode);

// Setup step: registers the global shortcut, then the clipboard shortcut,
// then the prompts (so later duplicates are refused), prints each outcome and
// registers ShortcutState. Never fails.
void register_startup_shortcuts(shell::App& app);

// Unregisters what ShortcutState names, reloads and registers again.
// Registration failures never fail it.
std::expected<void, std::string> refresh_all_shortcuts(shell::App const& app);
// Spawned on each focus gain of the main window; prints its one result line.
void refresh_shortcuts_on_focus(shell::App const& app);

// Commands, no arguments unless named.
void refresh_all_shortcuts_command(shell::App& app, shell::Invoke& call);
void register_global_shortcut_command(shell::App& app, shell::Invoke& call);           // {shortcut}
void register_global_clipboard_shortcut_command(shell::App& app, shell::Invoke& call); // {shortcut}
void register_prompt_shortcut_command(shell::App& app, shell::Invoke& call); // {promptId, shortcut, useSelectedText, minimalMode}
void unregister_global_shortcut_command(shell::App& app, shell::Invoke& call);
void unregister_global_clipboard_shortcut_command(shell::App& app, shell::Invoke& call);
void unregister_prompt_shortcut_command(shell::App& app, shell::Invoke& call); // {promptId}
// {accelerator as stored: the trigger the desktop runs it on}, for each
// shortcut held whose trigger the desktop changed ("" when it gave it none,
// null while the desktop's shortcut service holds none of ours), and null for
// each global or clipboard combination stored that the program could not hold.
void get_shortcut_triggers_command(shell::App& app, shell::Invoke& call);

// While the shortcut recorder listens, none of the program's shortcuts runs:
// the combination pressed reaches the recorder. A suspension lasts the lease
// unless asked for again; false ends it at once.
inline constexpr auto k_suspension_lease = std::chrono::seconds(10);
std::expected<void, std::string> set_global_shortcuts_suspended(shell::App& app, bool suspended,
    std::chrono::milliseconds lease = k_suspension_lease);
// Command `set_global_shortcuts_suspended` {suspended}, answered on the main
// thread in the order the calls arrive.
void set_global_shortcuts_suspended_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
