/*
 * Registers and releases shortcuts on request of a page and keeps ShortcutState in step with what
 * was registered. A command reads its arguments, hands them to a helper that parses the text and
 * changes the registration while holding the lock of the field concerned, and turns the result
 * into the reply. The two global shortcuts share their helpers through a table entry each, while
 * prompt shortcuts live in a map keyed by prompt id. When a replacement is refused, the helpers
 * try to bring the old combination back, since the state still names it. The trigger query reads
 * the same state and changes nothing.
 */
#include "service_calls.hpp"
#include "shortcuts.hpp"

#include <shell/desktop_functions.hpp>

#include <debug_logger/debug_logger.hpp>
#include <shell/args.hpp>
#include <shell/text.hpp>

namespace morvantix {

namespace {

using shell::text::flag;

void answer(shell::Invoke& call, std::expected<void, std::string> const& result)
{
    if (!result)
        return call.responder.reject(result.error());
    call.responder.resolve(nullptr);
}

void log(std::string const& line)
{
    debug_log("SHORTCUT", line);
}

// The global and the clipboard shortcut differ only in their field, handler and words.
struct GlobalCommand {
    // A pointer to member: `state.get()->*kind.field` picks the field, so one function serves both
    // shortcuts.
    ShortcutState::Field<std::optional<std::string>> ShortcutState::*field;
    shell::ShortcutHandler (*handler)(shell::App const&, HandlerVariant, std::string);
    char const* noun;        // "global shortcut"
    char const* parse_noun;  // the word in the parse-failure line
    char const* capitalized; // "Global shortcut"
    std::string const* owner;
};

// Only the address of the owner string is taken, so this entry does not depend on that string
// having been constructed first.
GlobalCommand const k_global { &ShortcutState::global_shortcut, global_shortcut_handler, "global shortcut", "shortcut",
    "Global shortcut", &shortcut_calls::k_global_owner };
GlobalCommand const k_clipboard { &ShortcutState::clipboard_shortcut, clipboard_shortcut_handler, "global clipboard shortcut",
    "global clipboard shortcut", "Global clipboard shortcut", &shortcut_calls::k_clipboard_owner };

// Parses and looks up the state before touching anything, so a malformed text leaves the present
// shortcut working. Then it releases the old combination, registers the new one and records it.
// With A held and B refused, A is registered again, the field still says A and the caller gets the
// error for B.
std::expected<void, std::string> register_global(shell::App const& app, GlobalCommand const& kind, std::string const& text)
{
    log("Registering " + std::string(kind.noun) + ": " + text);
    auto parsed = shell::parse_accelerator(text);
    if (!parsed) {
        log("Failed to parse " + std::string(kind.parse_noun) + " '" + text + "': " + parsed.error());
        return std::unexpected(parsed.error());
    }
    auto state = app.state<ShortcutState>();
    if (!state) {
        log(k_state_not_initialized);
        return std::unexpected(std::string(k_state_not_initialized));
    }
    // The lock spans release, registration and record, so two calls for the same field cannot
    // interleave and leave it naming a combination the other call replaced.
    auto registered = (state.get()->*kind.field).with([&](std::optional<std::string>& current) -> std::expected<void, std::string> {
        // Stays empty when the field was empty, its text does not parse or the release failed;
        // nothing is put back then.
        std::optional<shell::Shortcut> old;
        if (current) {
            log("Unregistering old " + std::string(kind.noun) + ": " + *current);
            if (auto old_parsed = shell::parse_accelerator(*current)) {
                // Only a combination this field held comes back after a refusal.
                if (shortcut_calls::unregister_shortcut(app, *old_parsed, *kind.owner))
                    old = *old_parsed;
            }
        }
        // Comes after the release, so asking again for the combination already held does not
        // collide with its own earlier registration.
        auto registered = shortcut_calls::register_shortcut(app, *parsed, kind.handler(app, HandlerVariant::Command, text), *kind.owner);
        if (!registered) {
            log("Failed to register " + std::string(kind.noun) + ": " + registered.error());
            // The page keeps showing the old combination: keep it working too.
            if (old)
                (void)shortcut_calls::register_shortcut(app, *old, kind.handler(app, HandlerVariant::Command, *current), *kind.owner);
            return registered;
        }
        // Reached only on success; the text is kept as the caller spelled it, which is also how
        // the trigger query reports it.
        current = text;
        log(std::string(kind.capitalized) + " registered successfully: " + text);
        return {};
    });
    // One lock at a time: the field's has been let go.
    if (registered)
        state->not_held.with([&](auto& texts) { texts.erase(text); });
    return registered;
}

// An empty field counts as success, so the call can be repeated. A refused release keeps the text
// recorded, and a later call can try again; a text that does not parse has nothing to release and
// is simply cleared.
std::expected<void, std::string> unregister_global(shell::App const& app, GlobalCommand const& kind)
{
    auto state = app.state<ShortcutState>();
    if (!state)
        return std::unexpected(std::string(k_state_not_initialized));
    return (state.get()->*kind.field).with([&](std::optional<std::string>& current) -> std::expected<void, std::string> {
        if (!current)
            return {};
        if (auto parsed = shell::parse_accelerator(*current)) {
            if (auto unregistered = shortcut_calls::unregister_shortcut(app, *parsed, *kind.owner); !unregistered)
                return unregistered;
        }
        current.reset();
        return {};
    });
}

// Follows the same order as register_global, but on the entry of one prompt: the lock covers the
// whole map, so registrations for different prompts also wait for each other.
std::expected<void, std::string> register_prompt(shell::App const& app, std::string const& prompt_id, std::string const& text,
    bool use_selected_text, bool minimal_mode)
{
    log("Registering prompt shortcut: " + text + " for prompt_id=" + prompt_id + ", use_selected_text=" + flag(use_selected_text)
        + ", minimal_mode=" + flag(minimal_mode));
    auto parsed = shell::parse_accelerator(text);
    if (!parsed) {
        log("Failed to parse prompt shortcut '" + text + "': " + parsed.error());
        return std::unexpected(parsed.error());
    }
    auto state = app.state<ShortcutState>();
    if (!state) {
        log(k_state_not_initialized);
        return std::unexpected(std::string(k_state_not_initialized));
    }
    return state->prompt_shortcuts.with([&](PromptShortcuts& prompts) -> std::expected<void, std::string> {
        // Kept beyond the lookup, because the entry's text and flags are needed if the new
        // combination is refused.
        auto existing = prompts.find(prompt_id);
        std::optional<shell::Shortcut> old;
        if (existing != prompts.end()) {
            log("Unregistering old prompt shortcut: " + existing->second.shortcut);
            if (auto old_parsed = shell::parse_accelerator(existing->second.shortcut)) {
                // A failed release is only logged and the new combination is still tried; `old`
                // stays empty, so nothing is registered back in that case.
                if (auto unregistered = shortcut_calls::unregister_shortcut(app, *old_parsed, shortcut_calls::prompt_owner(prompt_id));
                    !unregistered)
                    log("Failed to unregister old prompt shortcut: " + unregistered.error());
                else
                    old = *old_parsed;
            }
        }
        auto handler = prompt_shortcut_handler(app, HandlerVariant::Command, text, prompt_id, use_selected_text, minimal_mode);
        if (auto registered = shortcut_calls::register_shortcut(app, *parsed, std::move(handler), shortcut_calls::prompt_owner(prompt_id));
            !registered) {
            log("Failed to register prompt shortcut: " + registered.error());
            // The entry still names the old combination: keep it registered.
            if (old) {
                // The handler is rebuilt from the entry's own flags, not from those of this call,
                // so the old shortcut behaves as it did before.
                auto const& entry = existing->second;
                (void)shortcut_calls::register_shortcut(app, *old,
                    prompt_shortcut_handler(app, HandlerVariant::Command, entry.shortcut, prompt_id, entry.use_selected_text, entry.minimal_mode),
                    shortcut_calls::prompt_owner(prompt_id));
            }
            return registered;
        }
        // Stores the text of the parsed combination, not the caller's spelling as the global
        // fields do. Assigning through the index both adds a new prompt and replaces an existing
        // entry, flags included.
        prompts[prompt_id] = PromptShortcut { parsed->text(), use_selected_text, minimal_mode };
        log("Prompt shortcut registered successfully: " + text + " for prompt_id=" + prompt_id);
        return {};
    });
}

// A prompt without a shortcut is a success, so callers need not check first.
std::expected<void, std::string> unregister_prompt(shell::App const& app, std::string const& prompt_id)
{
    log("Unregistering prompt shortcut for prompt_id=" + prompt_id);
    auto state = app.state<ShortcutState>();
    if (!state) {
        log(k_state_not_initialized);
        return std::unexpected(std::string(k_state_not_initialized));
    }
    return state->prompt_shortcuts.with([&](PromptShortcuts& prompts) -> std::expected<void, std::string> {
        // The extracted node owns the entry, which keeps the `text` reference below valid although
        // the map no longer holds it.
        auto node = prompts.extract(prompt_id);
        if (!node) {
            log("No shortcut found for this prompt_id");
            return {};
        }
        auto const& text = node.mapped().shortcut;
        log("Found shortcut to unregister: " + text);
        auto parsed = shell::parse_accelerator(text);
        if (!parsed)
            return {};
        if (auto unregistered = shortcut_calls::unregister_shortcut(app, *parsed, shortcut_calls::prompt_owner(prompt_id)); !unregistered) {
            log("Failed to unregister: " + unregistered.error());
            return unregistered;
        }
        log("Prompt shortcut unregistered successfully");
        return {};
    });
}

// Reads one required argument into `out`. On failure it has already rejected the call, so the
// caller must return without replying again; `out` is then left as it was.
template<typename T>
bool take(shell::Invoke& call, std::string_view key, T& out)
{
    auto value = shell::required_arg<T>(call, key);
    if (!value) {
        call.responder.reject(value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

} // namespace

void register_global_shortcut_command(shell::App& app, shell::Invoke& call)
{
    std::string shortcut;
    if (take(call, "shortcut", shortcut))
        answer(call, register_global(app, k_global, shortcut));
}

void register_global_clipboard_shortcut_command(shell::App& app, shell::Invoke& call)
{
    std::string shortcut;
    if (take(call, "shortcut", shortcut))
        answer(call, register_global(app, k_clipboard, shortcut));
}

void register_prompt_shortcut_command(shell::App& app, shell::Invoke& call)
{
    std::string prompt_id;
    std::string shortcut;
    // These starting values never reach register_prompt: each argument is required, so it is
    // either overwritten or the call is rejected.
    bool use_selected_text = true;
    bool minimal_mode = false;
    // The chain stops at the first argument that fails, so a call lacking several gets a single
    // rejection.
    if (take(call, "promptId", prompt_id) && take(call, "shortcut", shortcut) && take(call, "useSelectedText", use_selected_text)
        && take(call, "minimalMode", minimal_mode))
        answer(call, register_prompt(app, prompt_id, shortcut, use_selected_text, minimal_mode));
}

void unregister_global_shortcut_command(shell::App& app, shell::Invoke& call)
{
    answer(call, unregister_global(app, k_global));
}

void unregister_global_clipboard_shortcut_command(shell::App& app, shell::Invoke& call)
{
    answer(call, unregister_global(app, k_clipboard));
}

void unregister_prompt_shortcut_command(shell::App& app, shell::Invoke& call)
{
    std::string prompt_id;
    if (take(call, "promptId", prompt_id))
        answer(call, unregister_prompt(app, prompt_id));
}

// Answers an object from shortcut text to its trigger, or to null where the shortcut is stored but
// cannot be triggered. Texts about which nothing is known are left out, so a page must tell a null
// apart from an absent key.
void get_shortcut_triggers_command(shell::App& app, shell::Invoke& call)
{
    shell::Json answer = shell::Json::object();
    auto const state = app.state<ShortcutState>();
    if (!state)
        return call.responder.resolve(std::move(answer));
    // Stored but not held (no shortcut service on the desktop when the
    // program started, say): as useless as keys the desktop's service took
    // none of. The same text the other field holds is that field's.
    auto const global = state->global_shortcut.get();
    auto const clipboard = state->clipboard_shortcut.get();
    for (auto const& text : state->not_held.get()) {
        // With A and B not held and the global field holding A, only B gets null here; A is left
        // to the lookup below.
        if (text != global && text != clipboard)
            answer[text] = nullptr;
    }
    auto triggers = shell::DesktopFunctions(app).shortcut_triggers();
    // The nulls collected so far are still sent: they do not depend on the desktop reporting
    // triggers.
    if (triggers.empty())
        return call.responder.resolve(std::move(answer));
    std::vector<std::string> held;
    for (auto const& text : { global, clipboard }) {
        if (text)
            held.push_back(*text);
    }
    for (auto const& [id, prompt] : state->prompt_shortcuts.get())
        held.push_back(prompt.shortcut);
    for (auto const& text : held) {
        // The desktop's map is searched by the parsed form, while the answer is keyed by the
        // stored text, so the page finds it under the spelling it knows.
        auto parsed = shell::parse_accelerator(text);
        if (!parsed)
            continue;
        if (auto found = triggers.find(parsed->text()); found != triggers.end())
            answer[text] = found->second ? shell::Json(*found->second) : shell::Json(nullptr);
    }
    call.responder.resolve(std::move(answer));
}

} // namespace morvantix
