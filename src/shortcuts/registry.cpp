/*
 * Reads the stored shortcuts and registers them with the global-shortcut service at start-up. The
 * global and clipboard combinations come from the JSON store and the per-prompt ones from the
 * database; a loader that finds nothing usable returns an empty result rather than failing its
 * caller. The handler factories differ only in the log line and the context they give to one
 * shared lambda, which opens the prompt on release. The start-up step loads, parses and registers
 * in turn, fills a ShortcutState along the way and hands it to the app last.
 */
#include "service_calls.hpp"
#include "shortcuts.hpp"

#include <database/prompts.hpp>
#include <debug_logger/console.hpp>
#include <debug_logger/debug_logger.hpp>
#include <prompt_window/open_prompt.hpp>
#include <shell/services/store.hpp>
#include <shell/text.hpp>

#include <filesystem>
#include <memory>

namespace morvantix {

namespace {

using shell::text::is_blank;

// A missing store service or a store that fails to load is printed. An absent key, a value that is
// not a string and a blank string count as an unset shortcut and give nullopt without a line.
std::optional<std::string> load_store_shortcut(shell::App const& app, char const* key)
{
    auto stores = app.state<shell::Stores>();
    auto store = stores ? stores->get("global-shortcut.json") : std::unexpected(std::string("the store service is not running"));
    if (!store) {
        print_err("Failed to load global shortcut store: " + store.error());
        return std::nullopt;
    }
    auto value = (*store)->get(key);
    if (!value || !value->is_string())
        return std::nullopt;
    auto text = value->get<std::string>();
    if (is_blank(text))
        return std::nullopt;
    return text;
}

// The invocation on release, with the handler's line first; the press does nothing.
shell::ShortcutHandler spawning_handler(shell::App const& app, std::string line, std::optional<PromptContext> context)
{
    // Held weakly so that a registered handler does not keep the core alive; a release that
    // arrives after the core is gone finds nothing to lock and is dropped.
    std::weak_ptr<shell::detail::Core> weak = app.core();
    return [weak, line = std::move(line), context = std::move(context)](shell::ShortcutState state) {
        if (state != shell::ShortcutState::Released)
            return;
        auto core = weak.lock();
        if (!core)
            return;
        if (!line.empty())
            debug_log("SHORTCUT", line);
        // The context is passed on without being moved, since the same handler runs again on the
        // next release.
        open_prompt_task(shell::App(std::move(core)), context);
    };
}

using shell::text::flag;

} // namespace

std::optional<std::string> load_global_shortcut(shell::App const& app)
{
    return load_store_shortcut(app, "shortcut");
}

std::optional<std::string> load_clipboard_shortcut(shell::App const& app)
{
    return load_store_shortcut(app, "clipboardShortcut");
}

PromptShortcuts load_prompt_shortcuts(shell::App const& app)
{
    using Step = database::PromptsFailure::Step;
    PromptShortcuts shortcuts;
    auto rows = database::read_prompts(app.data_dir() / "morvantix.db", database::PromptReading::Shortcuts);
    if (!rows) {
        auto const& failure = rows.error();
        if (failure.step == Step::Open)
            print_err("Failed to open database: " + failure.text);
        else if (failure.step == Step::Prepare)
            print_err("Failed to prepare shortcuts query: " + failure.text);
        else if (failure.step == Step::Query)
            print_err("Failed to query shortcuts: " + failure.text);
        // Still empty here, so a database failure looks to the caller like having no prompt
        // shortcuts.
        return shortcuts;
    }
    for (auto& row : *rows) {
        // A blank text counts as no shortcut, so the prompt gets no entry. If two rows shared an
        // id, the later one would win.
        if (row.shortcut && !is_blank(*row.shortcut))
            shortcuts[row.id] = PromptShortcut { std::move(*row.shortcut), row.use_selected_text, row.minimal_mode };
    }
    return shortcuts;
}

shell::ShortcutHandler global_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text)
{
    // Startup matches neither branch and leaves the line empty, which spawning_handler takes as
    // nothing to log.
    std::string line;
    if (variant == HandlerVariant::Refresh)
        line = "Global shortcut triggered (refresh): " + text;
    else if (variant == HandlerVariant::Command)
        line = "Global shortcut triggered: " + text;
    return spawning_handler(app, std::move(line), std::nullopt);
}

shell::ShortcutHandler clipboard_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text)
{
    std::string line;
    if (variant == HandlerVariant::Refresh)
        line = "Global clipboard shortcut triggered (refresh): " + text;
    else if (variant == HandlerVariant::Command)
        line = "Global clipboard shortcut triggered: " + text;
    // The field order is that of prompt_shortcut_handler: the second is use_selected_text and the
    // third minimal_mode, so this asks for selected text without minimal mode. The last flag is
    // true here and false there.
    return spawning_handler(app, std::move(line), PromptContext { "", true, false, true });
}

shell::ShortcutHandler prompt_shortcut_handler(shell::App const& app, HandlerVariant variant, std::string text,
    std::string prompt_id, bool use_selected_text, bool minimal_mode)
{
    std::string line;
    if (variant == HandlerVariant::Refresh)
        line = "Prompt shortcut triggered (refresh): " + text + " for prompt_id=" + prompt_id;
    else if (variant == HandlerVariant::Command)
        line = "Prompt shortcut triggered: " + text + " for prompt_id=" + prompt_id + ", use_selected_text=" + flag(use_selected_text)
            + ", minimal_mode=" + flag(minimal_mode);
    // prompt_id is moved only now because the log line above copies from it.
    return spawning_handler(app, std::move(line), PromptContext { std::move(prompt_id), use_selected_text, minimal_mode, false });
}

void register_startup_shortcuts(shell::App& app)
{
    auto state = std::make_shared<ShortcutState>();

    // One row per store-backed shortcut, so that both go through the same loop. field points into
    // *state and owner refers to a namespace-level constant, so both stay valid throughout the
    // loop.
    struct Global {
        std::optional<std::string> (*load)(shell::App const&);
        shell::ShortcutHandler (*handler)(shell::App const&, HandlerVariant, std::string);
        ShortcutState::Field<std::optional<std::string>>* field;
        char const* noun; // "global shortcut", "global clipboard shortcut"
        std::string const& owner;
    };
    Global const globals[] {
        { load_global_shortcut, global_shortcut_handler, &state->global_shortcut, "global shortcut", shortcut_calls::k_global_owner },
        { load_clipboard_shortcut, clipboard_shortcut_handler, &state->clipboard_shortcut, "global clipboard shortcut",
            shortcut_calls::k_clipboard_owner },
    };
    for (auto const& global : globals) {
        auto text = global.load(app);
        if (!text)
            continue;
        auto parsed = shell::parse_accelerator(*text);
        if (!parsed) {
            print_err("Failed to parse " + std::string(global.noun) + " '" + *text + "': " + parsed.error());
            // Recorded by its stored text while the field stays unset: global_shortcut and
            // clipboard_shortcut name only what was registered here.
            state->not_held.with([&](auto& texts) { texts.insert(*text); });
            continue;
        }
        auto registered = shortcut_calls::register_shortcut(app, *parsed, global.handler(app, HandlerVariant::Startup, *text), global.owner);
        if (!registered) {
            print_err("Failed to register " + std::string(global.noun) + ": " + registered.error());
            state->not_held.with([&](auto& texts) { texts.insert(*text); });
            continue;
        }
        global.field->set(*text);
        print_out("Registered " + std::string(global.noun) + ": " + *text);
    }

    auto prompts = load_prompt_shortcuts(app);
    // The map is ordered by prompt id, so among prompts that share a combination the one whose id
    // sorts first is tried first.
    for (auto const& [id, entry] : prompts) {
        auto parsed = shell::parse_accelerator(entry.shortcut);
        if (!parsed) {
            print_err("Failed to parse prompt shortcut '" + entry.shortcut + "' for '" + id + "': " + parsed.error());
            continue;
        }
        auto handler = prompt_shortcut_handler(app, HandlerVariant::Startup, entry.shortcut, id, entry.use_selected_text, entry.minimal_mode);
        if (auto registered = shortcut_calls::register_shortcut(app, *parsed, std::move(handler), shortcut_calls::prompt_owner(id));
            !registered) {
            print_err("Failed to register prompt shortcut for '" + id + "': " + registered.error());
            continue;
        }
        print_out("Registered prompt shortcut: " + entry.shortcut + " for prompt: " + id);
    }
    // Entries that failed stay recorded: the next refresh tries them again.
    state->prompt_shortcuts.set(std::move(prompts));
    // Handed over last, so that code looking up ShortcutState finds either none or one whose
    // fields are already filled in.
    app.manage(std::move(state));
}

} // namespace morvantix
