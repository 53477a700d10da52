/*
 * Turns launch arguments into a trigger and runs it through the handler that the matching shortcut
 * uses. Parsing touches no app state and reports an unknown value as an error; running looks up
 * what the handler needs and calls it once with the released state.
 */
#include "trigger.hpp"

#include <debug_logger/console.hpp>
#include <debug_logger/debug_logger.hpp>
#include <shortcuts/shortcuts.hpp>
#include <tray/tray.hpp>

#include <algorithm>

namespace morvantix {

namespace {

constexpr std::string_view k_argument = "--trigger";
constexpr std::string_view k_prompt_prefix = "prompt:";

// A prompt found only in the tray's list can still be triggered by its id. Its first member is
// left empty, since the caller reads just the two flags.
std::optional<PromptShortcut> prompt_flags(shell::App const& app, std::string const& prompt_id)
{
    if (auto state = app.state<ShortcutState>()) {
        // Kept in a local, because the iterator found below points into it.
        auto prompts = state->prompt_shortcuts.get();
        if (auto found = prompts.find(prompt_id); found != prompts.end())
            return found->second;
    }
    if (auto cache = app.state<TrayPromptCache>()) {
        if (auto prompt = cache->find(prompt_id))
            return PromptShortcut { {}, prompt->use_selected_text, prompt->minimal_mode };
    }
    return std::nullopt;
}

} // namespace

// Only the first `--trigger` counts, and only the argument right after it is its value. `--trigger
// --autostart` therefore gives the global trigger, because a following option is not taken as a
// value.
std::expected<std::optional<Trigger>, std::string> trigger_from_arguments(std::vector<std::string> const& arguments)
{
    auto at = std::ranges::find(arguments, k_argument);
    if (at == arguments.end())
        return std::nullopt;
    auto value = std::next(at);
    // The end test has to come first, as `--trigger` may be the last argument and `value` then
    // points at nothing.
    if (value == arguments.end() || value->starts_with("--"))
        return Trigger {};
    if (*value == "clipboard")
        return Trigger { Trigger::Kind::Clipboard, {} };
    // An id is required: `prompt:a1` gives `a1`, while a bare `prompt:` is no longer than the
    // prefix and falls through to the error.
    if (value->starts_with(k_prompt_prefix) && value->size() > k_prompt_prefix.size())
        return Trigger { Trigger::Kind::Prompt, value->substr(k_prompt_prefix.size()) };
    return std::unexpected("Unknown trigger '" + *value + "': use --trigger, --trigger clipboard or --trigger prompt:<id>");
}

void run_trigger(shell::App const& app, Trigger const& trigger)
{
    // While the recorder listens, a trigger is a combination being recorded.
    if (auto service = app.state<shell::GlobalShortcuts>(); service && service->suspended()) {
        debug_log("SHORTCUT", "Trigger ignored while a shortcut is recorded");
        return;
    }
    auto const released = shell::ShortcutState::Released;
    switch (trigger.kind) {
    case Trigger::Kind::Global:
        debug_log("SHORTCUT", "Global shortcut triggered by a launch");
        return global_shortcut_handler(app, HandlerVariant::Startup, {})(released);
    case Trigger::Kind::Clipboard:
        debug_log("SHORTCUT", "Global clipboard shortcut triggered by a launch");
        return clipboard_shortcut_handler(app, HandlerVariant::Startup, {})(released);
    case Trigger::Kind::Prompt: {
        // The handler takes the flags as arguments, so they must be known before it is made; an id
        // found in neither place ends here.
        auto flags = prompt_flags(app, trigger.prompt_id);
        if (!flags) {
            print_err("No prompt with the id '" + trigger.prompt_id + "' to trigger");
            return;
        }
        debug_log("SHORTCUT", "Prompt shortcut triggered by a launch for prompt_id=" + trigger.prompt_id);
        return prompt_shortcut_handler(app, HandlerVariant::Startup, {}, trigger.prompt_id, flags->use_selected_text,
            flags->minimal_mode)(released);
    }
    }
}

} // namespace morvantix
