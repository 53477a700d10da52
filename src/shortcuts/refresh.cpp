/*
 * Releases the shortcuts recorded in ShortcutState and registers them anew from the stored
 * settings. The releases all come before the first registration, so a combination that moved from
 * one shortcut to another does not collide with its old holder. A shortcut that does not parse or
 * is refused is logged and passed over, and the rest still load; only a missing state makes the
 * refresh fail. The same routine serves the command, which replies with the result, and the focus
 * event, which runs it as a task and prints it.
 */
#include "service_calls.hpp"
#include "shortcuts.hpp"

#include <debug_logger/console.hpp>
#include <debug_logger/debug_logger.hpp>
#include <shell/text.hpp>


namespace morvantix {

namespace {

// What differs between the two global shortcuts, so both pass through the same release and load
// functions. `load` answers nothing when no shortcut is configured.
struct GlobalKind {
    ShortcutState::Field<std::optional<std::string>> ShortcutState::*field;
    std::optional<std::string> (*load)(shell::App const&);
    shell::ShortcutHandler (*handler)(shell::App const&, HandlerVariant, std::string);
    char const* noun;       // "global shortcut"
    char const* capitalized; // "Global shortcut"
    std::string const* owner;
};

GlobalKind const k_global { &ShortcutState::global_shortcut, load_global_shortcut, global_shortcut_handler,
    "global shortcut", "Global shortcut", &shortcut_calls::k_global_owner };
GlobalKind const k_clipboard { &ShortcutState::clipboard_shortcut, load_clipboard_shortcut, clipboard_shortcut_handler,
    "global clipboard shortcut", "Global clipboard shortcut", &shortcut_calls::k_clipboard_owner };

void unregister_recorded(shell::App const& app, ShortcutState& state, GlobalKind const& kind)
{
    (state.*kind.field).with([&](std::optional<std::string>& text) {
        if (text) {
            debug_log("SHORTCUT", "Unregistering old " + std::string(kind.noun) + ": " + *text);
            // The outcome is not examined: the field is emptied either way, and the stored setting
            // decides what comes next.
            shortcut_calls::unregister_text(app, *text, *kind.owner);
        }
        text.reset();
    });
}

// Expects the field to have been emptied by unregister_recorded. It is set again only after a
// successful registration, so it stays empty when nothing is configured, the text does not parse
// or the registration is refused.
void register_loaded(shell::App const& app, ShortcutState& state, GlobalKind const& kind)
{
    debug_log("SHORTCUT", "Loading " + std::string(kind.noun) + " from store");
    auto text = kind.load(app);
    if (!text) {
        debug_log("SHORTCUT", "No " + std::string(kind.noun) + " configured");
        return;
    }
    debug_log("SHORTCUT", "Found " + std::string(kind.noun) + ": " + *text);
    // True takes the text out of `not_held`, false puts it in; the trigger query reports that set
    // as unusable. The casts to void are needed because erase and insert return different types,
    // which the conditional operator could not join.
    auto held = [&](bool yes) { state.not_held.with([&](auto& texts) { yes ? (void)texts.erase(*text) : (void)texts.insert(*text); }); };
    auto parsed = shell::parse_accelerator(*text);
    if (!parsed) {
        debug_log("SHORTCUT", "Failed to parse " + std::string(kind.noun) + ": " + parsed.error());
        held(false);
        return;
    }
    auto registered = shortcut_calls::register_shortcut(app, *parsed, kind.handler(app, HandlerVariant::Refresh, *text), *kind.owner);
    if (!registered) {
        debug_log("SHORTCUT", "Failed to register " + std::string(kind.noun) + ": " + registered.error());
        held(false);
        return;
    }
    debug_log("SHORTCUT", std::string(kind.capitalized) + " registered successfully: " + *text);
    (state.*kind.field).set(*text);
    held(true);
}

using shell::text::flag;

} // namespace

std::expected<void, std::string> refresh_all_shortcuts(shell::App const& app)
{
    debug_log("SHORTCUT", "=== refresh_all_shortcuts_command called ===");
    auto state = app.state<ShortcutState>();
    if (!state) {
        debug_log("SHORTCUT", "Shortcut state not initialized in refresh_all_shortcuts_command");
        return std::unexpected(std::string(k_state_not_initialized));
    }

    debug_log("SHORTCUT", "Unregistering all existing shortcuts");
    unregister_recorded(app, *state, k_global);
    unregister_recorded(app, *state, k_clipboard);
    // The owner passed for each release is derived from the prompt id, as it was at registration.
    // Clearing comes after the loop, which still needs the ids and texts.
    state->prompt_shortcuts.with([&](PromptShortcuts& prompts) {
        debug_log("SHORTCUT", "Unregistering " + std::to_string(prompts.size()) + " prompt shortcuts");
        for (auto const& [id, entry] : prompts)
            shortcut_calls::unregister_text(app, entry.shortcut, shortcut_calls::prompt_owner(id));
        prompts.clear();
    });

    // The same order as at start-up, so the same duplicates are refused.
    register_loaded(app, *state, k_global);
    register_loaded(app, *state, k_clipboard);
    auto loaded = load_prompt_shortcuts(app);
    debug_log("SHORTCUT", "Loading " + std::to_string(loaded.size()) + " prompt shortcuts from database");
    // A combination used by two shortcuts goes to whichever is registered first: the global ones
    // precede the prompts, and among these the order of the map decides.
    for (auto const& [id, entry] : loaded) {
        debug_log("SHORTCUT", "Registering prompt shortcut: " + entry.shortcut + " for prompt_id=" + id + ", use_selected_text="
                + flag(entry.use_selected_text) + ", minimal_mode=" + flag(entry.minimal_mode));
        auto parsed = shell::parse_accelerator(entry.shortcut);
        if (!parsed) {
            debug_log("SHORTCUT", "Failed to parse prompt shortcut for '" + id + "': " + parsed.error());
            continue;
        }
        auto handler = prompt_shortcut_handler(app, HandlerVariant::Refresh, entry.shortcut, id, entry.use_selected_text, entry.minimal_mode);
        if (auto registered = shortcut_calls::register_shortcut(app, *parsed, std::move(handler), shortcut_calls::prompt_owner(id));
            !registered) {
            debug_log("SHORTCUT", "Failed to register prompt shortcut for '" + id + "': " + registered.error());
            continue;
        }
        debug_log("SHORTCUT", "Prompt shortcut registered: " + entry.shortcut + " for prompt_id=" + id);
    }
    // Replaces the map in one step after the loop, which was still reading `loaded`. Entries that
    // were passed over are recorded too, whereas a global field is filled only on success.
    state->prompt_shortcuts.set(std::move(loaded));
    debug_log("SHORTCUT", "=== refresh_all_shortcuts_command completed ===");
    return {};
}

void refresh_shortcuts_on_focus(shell::App const& app)
{
    // Captures `app` by value, because the task can run after the caller's reference has gone.
    app.spawn([app] {
        auto refreshed = refresh_all_shortcuts(app);
        if (refreshed) {
            print_out("Refreshed all shortcuts on app focus");
            return;
        }
        print_err("Failed to refresh shortcuts on focus: " + refreshed.error());
    });
}

// Runs the refresh on the calling thread, so the reply comes only once it has finished; shortcuts
// passed over do not turn it into a rejection.
void refresh_all_shortcuts_command(shell::App& app, shell::Invoke& call)
{
    auto refreshed = refresh_all_shortcuts(app);
    if (!refreshed)
        return call.responder.reject(refreshed.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
