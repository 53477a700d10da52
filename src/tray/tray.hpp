// The tray icon "main" and its menu: the prompts as the tray knows them, the
// known update, the menu layout, its rebuilds and the handlers of its events.
#pragma once

#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/guarded.hpp>
#include <shell/invoke.hpp>
#include <shell/platform/backend.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantix {

inline constexpr std::string_view k_main_tray = "main";

// One prompt as the tray knows it, read from {"id", "name", "use_selected_text"?, "minimal_mode"?}.
struct PromptMenuItem {
    std::string id;
    std::string name;
    bool use_selected_text { true };
    bool minimal_mode { false };

    bool operator==(PromptMenuItem const&) const = default;
};

// The JSON reader's texts: "missing field `id`", "invalid type: null, expected a boolean".
std::expected<PromptMenuItem, std::string> prompt_menu_item_from_json(shell::Json const& value);
std::expected<std::vector<PromptMenuItem>, std::string> prompt_menu_items_from_json(shell::Json const& value);

// The prompt list in menu order, as last sent by the pages (or read at start-up).
class TrayPromptCache : public shell::Guarded<std::vector<PromptMenuItem>> {
public:
    using Guarded::Guarded;

    // The first entry with that id.
    std::optional<PromptMenuItem> find(std::string_view prompt_id) const;
};

// The version of a known update; none until an update check finds one.
class TrayUpdateVersion : public shell::Guarded<std::optional<std::string>> { };

// A prompt's name as its tray item shows it: cut after 47 characters with "…"
// when longer than 48, and held in its own direction when it has right-to-left
// text or direction controls, so the menu around it keeps its order.
std::string tray_prompt_label(std::string_view name);

// The whole menu in the current language: five entries, seven with a version.
std::vector<shell::MenuEntry> build_tray_menu(std::vector<PromptMenuItem> const& prompts,
    std::optional<std::string> const& version);

// Stores the list, then relabels the tray from the latest list, the known
// version and the current language. Without a tray icon only the list changes.
std::expected<void, std::string> rebuild_tray_menu(shell::App& app, std::vector<PromptMenuItem> prompts);
// The same, keeping the stored list (language or update version changed).
std::expected<void, std::string> refresh_tray_menu(shell::App& app);
std::expected<void, std::string> set_tray_update_version(shell::App& app, std::optional<std::string> version);

// Start-up: registers TrayPromptCache with the list, builds the first menu and
// creates the tray icon "main" from the PNG bytes. A failure is fatal.
std::expected<void, std::string> setup_tray(shell::App& app, std::vector<PromptMenuItem> prompts, std::string icon_png);

struct TrayPromptFlags {
    bool use_selected_text { true };
    bool minimal_mode { false };
};

// How a prompt picked in the tray runs: the flags of its first cached entry,
// the defaults for an id the cache no longer holds.
TrayPromptFlags tray_prompt_flags(shell::App const& app, std::string_view prompt_id);

// Main thread, from the shell.
void handle_tray_menu_event(shell::App& app, std::string_view id);
void handle_tray_icon_event(shell::App& app, shell::TrayEvent const& event);
// The shell's tray-event handler: menu picks and icon clicks to the two above.
void handle_tray_event(shell::App& app, shell::TrayEvent const& event);

// Command `update_tray_prompts` (`prompts`: list of PromptMenuItem).
void update_tray_prompts(shell::App& app, shell::Invoke& call);

} // namespace morvantix

template<>
struct shell::ArgConverter<std::vector<morvantix::PromptMenuItem>> {
    // A field that stands twice in one entry is refused, although the parsed
    // payload only kept the last of its values.
    static std::expected<std::vector<morvantix::PromptMenuItem>, std::string> convert(Json const& value, Invoke const& call)
    {
        for (auto const& path : call.duplicate_keys) {
            if (!path.starts_with("/prompts/"))
                continue;
            auto field = path.substr(path.rfind('/') + 1);
            if (path.find('/', 9) == path.rfind('/'))
                return std::unexpected("duplicate field `" + field + "`");
        }
        return morvantix::prompt_menu_items_from_json(value);
    }
};
