/*
 * Parses accelerator texts, keeps the registry of shortcuts with their handlers and owners, and
 * runs a handler when its keys go down or up. Changes to the registry are carried to the main
 * thread, while m_mutex guards the entries and the suspended flag and is let go before a handler
 * or a grab is called. In the System form each entry is also grabbed from the backend, whose
 * events arrive in deliver(); the Memory form gets its events from simulate(). The page commands
 * at the end work on the same registry.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/platform/backend.hpp>
#include <shell/services/global_shortcut.hpp>

#include "command_table.hpp"
#include "core.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace shell {

namespace {

constexpr char const* k_unavailable_text = "global shortcuts are not available on this desktop";
constexpr char const* k_no_service_text = "no global-shortcut service runs in this program";

// Folds ASCII letters only, whatever the locale; other bytes have to match exactly.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The rest of `text` after `prefix`, when it starts with it (any case).
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix)
{
    // The size is checked first, so the cut below cannot run past the text.
    if (text.size() < prefix.size() || !equals_ignoring_case(text.substr(0, prefix.size()), prefix))
        return std::nullopt;
    return text.substr(prefix.size());
}

std::string_view trim(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

struct ModifierName {
    std::string_view name;
    Shortcut::Modifier modifier;
};

// Several names share one modifier, so Ctrl and Control in one text count as the same modifier
// given twice. CommandOrControl means Control here, while Command alone means Super.
constexpr std::array k_modifier_names {
    ModifierName { "CommandOrControl", Shortcut::Control },
    ModifierName { "CmdOrCtrl", Shortcut::Control },
    ModifierName { "CommandOrCtrl", Shortcut::Control },
    ModifierName { "CmdOrControl", Shortcut::Control },
    ModifierName { "Control", Shortcut::Control },
    ModifierName { "Ctrl", Shortcut::Control },
    ModifierName { "Alt", Shortcut::Alt },
    ModifierName { "Option", Shortcut::Alt },
    ModifierName { "Shift", Shortcut::Shift },
    ModifierName { "Super", Shortcut::Super },
    ModifierName { "Meta", Shortcut::Super },
    ModifierName { "Command", Shortcut::Super },
    ModifierName { "Cmd", Shortcut::Super },
};

// No match is not an error: parse_accelerator() then tries the part as a key.
std::optional<Shortcut::Modifier> modifier_of(std::string_view part)
{
    for (auto const& entry : k_modifier_names) {
        if (equals_ignoring_case(part, entry.name))
            return entry.modifier;
    }
    return std::nullopt;
}

struct KeyName {
    std::string_view name;      // canonical
    std::string_view alias {}; // another accepted spelling
};

// Keys that keep their standard key-code name.
constexpr std::array k_named_keys {
    KeyName { "Space" }, KeyName { "Enter", "Return" }, KeyName { "Tab" }, KeyName { "Escape", "Esc" },
    KeyName { "Backspace" }, KeyName { "Delete" }, KeyName { "Insert" }, KeyName { "Home" }, KeyName { "End" },
    KeyName { "PageUp" }, KeyName { "PageDown" }, KeyName { "Minus" }, KeyName { "Equal" },
    KeyName { "BracketLeft" }, KeyName { "BracketRight" }, KeyName { "Backslash" }, KeyName { "Semicolon" },
    KeyName { "Quote" }, KeyName { "Backquote" }, KeyName { "Comma" }, KeyName { "Period" }, KeyName { "Slash" },
    KeyName { "CapsLock" }, KeyName { "ScrollLock" }, KeyName { "PrintScreen" }, KeyName { "Pause" },
    KeyName { "NumLock" }, KeyName { "ContextMenu" }, KeyName { "IntlBackslash" },
};

// The spelling here is the one that is stored: numpadadd and NumAdd both become NumAdd.
constexpr std::array k_keypad_operators {
    std::string_view("Add"), std::string_view("Subtract"), std::string_view("Multiply"), std::string_view("Divide"),
    std::string_view("Decimal"), std::string_view("Enter"), std::string_view("Equal"),
};

constexpr std::array k_arrows {
    std::string_view("Up"), std::string_view("Down"), std::string_view("Left"), std::string_view("Right"),
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes what follows the prefix, so Numpad5 and num5 both give Num5 and name the same shortcut.
std::optional<std::string> keypad_key(std::string_view rest)
{
    if (rest.size() == 1 && is_digit(rest[0]))
        return "Num" + std::string(rest);
    for (auto name : k_keypad_operators) {
        if (equals_ignoring_case(rest, name))
            return "Num" + std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> function_key(std::string_view part)
{
    auto rest = after_prefix(part, "F");
    // Two digits at most keep the number small, and no leading zero keeps one spelling for each
    // key: F5 is taken, F05 is not.
    if (!rest || rest->empty() || rest->size() > 2 || (*rest)[0] == '0')
        return std::nullopt;
    int number = 0;
    for (char c : *rest) {
        if (!is_digit(c))
            return std::nullopt;
        // For F12 the number goes from 1 to 1 * 10 + 2 = 12. F25 passes the digit test and fails
        // the range below.
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 24)
        return std::nullopt;
    return "F" + std::to_string(number);
}

// Gives each key one canonical name, so that texts written differently meet in the same registry
// entry: a, A and KeyA all become A. The order of the tests matters, as several names begin alike.
std::optional<std::string> key_of(std::string_view part)
{
    // A lone F is settled here as the letter; function_key() is left with texts that have digits
    // after it.
    if (part.size() == 1 && is_letter(part[0]))
        return std::string(1, upper(part[0]));
    if (part.size() == 1 && is_digit(part[0]))
        return std::string(part);
    // Anything but a single letter after the prefix falls through to the later tests instead of
    // failing.
    if (auto rest = after_prefix(part, "Key"); rest && rest->size() == 1 && is_letter((*rest)[0]))
        return std::string(1, upper((*rest)[0]));
    if (auto rest = after_prefix(part, "Digit"); rest && rest->size() == 1 && is_digit((*rest)[0]))
        return std::string(*rest);
    // Has to come before the keypad prefixes: NumLock starts with "Num", and keypad_key() would
    // refuse the "Lock" that is left.
    for (auto const& entry : k_named_keys) {
        if (equals_ignoring_case(part, entry.name) || (!entry.alias.empty() && equals_ignoring_case(part, entry.alias)))
            return std::string(entry.name);
    }
    // "Numpad" before "Num", as both prefixes are taken.
    if (auto rest = after_prefix(part, "Numpad"))
        return keypad_key(*rest);
    if (auto rest = after_prefix(part, "Num"))
        return keypad_key(*rest);
    // Up and ArrowUp both give Up.
    for (auto name : k_arrows) {
        if (equals_ignoring_case(part, name))
            return std::string(name);
        if (auto rest = after_prefix(part, "Arrow"); rest && equals_ignoring_case(*rest, name))
            return std::string(name);
    }
    return function_key(part);
}

std::string invalid_text(std::string_view text, std::string_view reason)
{
    return "Invalid accelerator \"" + std::string(text) + "\": " + std::string(reason);
}

std::string quoted(std::string_view part)
{
    return "\"" + std::string(part) + "\"";
}

// A page's list of accelerator texts, parsed; the first bad one fails all.
struct PageShortcut {
    // The page's own spelling. It is sent back with each event, so the page can match it against
    // what it asked for.
    std::string text;
    Shortcut shortcut;
};

// The whole list is parsed before a caller acts on it, so a bad text leaves the registry as it
// was. An empty list is valid and gives an empty result.
std::expected<std::vector<PageShortcut>, std::string> shortcuts_arg(Invoke const& call)
{
    auto list = required_arg<Json>(call, "shortcuts");
    if (!list)
        return std::unexpected(list.error());
    auto wrong = [&] {
        return std::unexpected(invalid_args_text(command_name_for_errors(call.command), "shortcuts",
            "invalid type, expected a sequence of strings"));
    };
    if (!list->is_array())
        return wrong();
    std::vector<PageShortcut> parsed;
    for (auto const& item : *list) {
        if (!item.is_string())
            return wrong();
        auto text = item.get<std::string>();
        auto shortcut = parse_accelerator(text);
        if (!shortcut)
            return std::unexpected(shortcut.error());
        parsed.push_back(PageShortcut { std::move(text), std::move(*shortcut) });
    }
    return parsed;
}

} // namespace

std::string_view to_string(ShortcutState state)
{
    return state == ShortcutState::Pressed ? "Pressed" : "Released";
}

// Writes the modifiers in a fixed order, whatever order they were given in: shift+ctrl+a reads
// CommandOrControl+Shift+A. For a parsed shortcut, parse_accelerator() reads the result back to
// the same value.
std::string Shortcut::text() const
{
    std::string out;
    auto add = [&](Modifier modifier, std::string_view name) {
        if (modifiers & modifier) {
            out += name;
            out += '+';
        }
    };
    add(Control, "CommandOrControl");
    add(Alt, "Alt");
    add(Shift, "Shift");
    add(Super, "Super");
    return out + key;
}

// Splits at "+" and expects modifiers first, then exactly one key. For "Ctrl + shift+a" the parts
// are Ctrl, shift and a, which gives Control, Shift and the key A. The sign itself cannot be a
// key: "Ctrl++" has an empty part and is refused.
std::expected<Shortcut, std::string> parse_accelerator(std::string_view text)
{
    if (trim(text).empty())
        return std::unexpected(invalid_text(text, "no key given"));
    Shortcut shortcut;
    std::string_view key_part;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('+', start);
        // The last part has no "+" after it and takes the rest of the text.
        auto part = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (part.empty())
            return std::unexpected(invalid_text(text, "empty part between \"+\" signs"));
        if (auto modifier = modifier_of(part)) {
            // A key already seen means that the order is wrong: A+Ctrl is refused, not rearranged.
            if (!key_part.empty())
                return std::unexpected(invalid_text(text, "modifier " + quoted(part) + " after the key " + quoted(key_part)));
            // Compares the modifier's bit and not its name, so Cmd+Super+A is refused as well.
            if (shortcut.modifiers & *modifier)
                return std::unexpected(invalid_text(text, "modifier " + quoted(part) + " given twice"));
            shortcut.modifiers |= *modifier;
        } else {
            if (!key_part.empty())
                return std::unexpected(invalid_text(text, "more than one key (" + quoted(key_part) + " and " + quoted(part) + ")"));
            auto key = key_of(part);
            if (!key)
                return std::unexpected(invalid_text(text, "unknown key " + quoted(part)));
            // Keeps the part as it was written, for the messages, and marks that a key has been
            // seen. It is a view into the caller's text.
            key_part = part;
            shortcut.key = std::move(*key);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Reached by a text made of modifiers alone, such as Ctrl+Shift.
    if (shortcut.key.empty())
        return std::unexpected(invalid_text(text, "no key after the modifiers"));
    return shortcut;
}

// The core is held weakly, so the registry does not keep it alive. Each use locks the pointer and
// has to handle a core that is gone.
GlobalShortcuts::GlobalShortcuts(std::weak_ptr<detail::Core> core, Form form)
    : m_core(std::move(core))
    , m_form(form)
{
}

GlobalShortcuts::~GlobalShortcuts() = default;

// Fails only when the core is gone, and then fn has not run. The callers pass lambdas that write
// to their own locals by reference, so they rely on the call returning after fn has finished.
std::expected<void, std::string> GlobalShortcuts::on_main(std::function<void()> const& fn) const
{
    auto core = m_core.lock();
    if (!core)
        return std::unexpected(std::string(k_no_service_text));
    App(std::move(core)).call_on_main(fn);
    return {};
}

// Null when the core is gone or its backend offers no grabs. The strong reference ends here, so
// the plain pointer is for use inside on_main(), whose App holds the core meanwhile.
platform::KeyGrabs* GlobalShortcuts::grabs() const
{
    auto core = m_core.lock();
    return core ? core->backend().key_grabs() : nullptr;
}

// Checks for a duplicate, grabs the keys where the form asks for it, and stores the entry last, so
// a failed grab leaves nothing behind. The lock can be let go in between because registering and
// unregistering both run on the main thread.
std::expected<void, std::string> GlobalShortcuts::register_shortcut(Shortcut const& shortcut, ShortcutHandler handler,
    std::string owner)
{
    if (m_form == Form::Unavailable)
        return std::unexpected(std::string(k_unavailable_text));
    std::expected<void, std::string> result;
    auto carried = on_main([&] {
        {
            std::lock_guard lock(m_mutex);
            // The owner is not compared: a combination has one holder, and a second registration
            // fails even for the same owner.
            if (m_entries.contains(shortcut)) {
                result = std::unexpected(shortcut.text() + " is already registered");
                return;
            }
        }
        if (m_form == Form::System) {
            auto* grabs = this->grabs();
            if (!grabs) {
                result = std::unexpected(std::string(k_unavailable_text));
                return;
            }
            if (auto grabbed = grab(*grabs, shortcut); !grabbed) {
                result = std::unexpected(grabbed.error());
                return;
            }
            // Suspended: the grab only showed that no other program holds it.
            if (suspended())
                grabs->ungrab(shortcut.modifiers, shortcut.key);
        }
        // The handler is stored behind a shared pointer so that deliver() can take a copy and run
        // it without the lock.
        std::lock_guard lock(m_mutex);
        m_entries[shortcut] = Entry { std::make_shared<ShortcutHandler>(std::move(handler)), std::move(owner) };
    });
    // When the work was never carried out, result still holds its initial success, so this check
    // has to come first.
    if (!carried)
        return carried;
    return result;
}

// Removes an entry only for the owner that registered it. A combination held by another owner gets
// the same answer as one that is not registered at all.
std::expected<void, std::string> GlobalShortcuts::unregister_shortcut(Shortcut const& shortcut, std::string const& owner)
{
    if (m_form == Form::Unavailable)
        return std::unexpected(std::string(k_unavailable_text));
    bool erased = false;
    auto carried = on_main([&] {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.find(shortcut);
            if (it == m_entries.end() || it->second.owner != owner)
                return;
            // The entry goes before the grab does, so a key event that arrives in between finds
            // nothing to run.
            m_entries.erase(it);
            erased = true;
        }
        if (m_form == Form::System) {
            if (auto* grabs = this->grabs())
                grabs->ungrab(shortcut.modifiers, shortcut.key);
        }
    });
    if (!carried)
        return carried;
    if (!erased)
        return std::unexpected(shortcut.text() + " is not registered");
    return {};
}

std::expected<void, std::string> GlobalShortcuts::grab(platform::KeyGrabs& grabs, Shortcut const& shortcut)
{
    // The grab's listener runs on the main thread, as deliver() wants.
    std::weak_ptr<GlobalShortcuts*> self = m_self;
    // The backend may still call this after the registry is gone. The weak pointer then has
    // nothing to lock and the event is dropped.
    return grabs.grab(shortcut.modifiers, shortcut.key, [self, shortcut](bool pressed, std::uint32_t) {
        if (auto alive = self.lock())
            (void)(*alive)->deliver(shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
    });
}

// Suspending gives the grabbed keys back to other programs but keeps every entry, so resuming can
// grab them again without the handlers being registered anew.
std::expected<void, std::string> GlobalShortcuts::set_suspended(bool suspended)
{
    if (m_form == Form::Unavailable)
        return std::unexpected(std::string(k_unavailable_text));
    return on_main([&] {
        std::vector<Shortcut> registered;
        {
            std::lock_guard lock(m_mutex);
            // Asking for the current state does nothing, so a repeated resume does not grab the
            // same keys twice.
            if (m_suspended == suspended)
                return;
            m_suspended = suspended;
            for (auto& [shortcut, entry] : m_entries) {
                // A key let go while suspended sends no release here. If held stayed true, the
                // first press after resuming would be taken for a repeat and ignored.
                entry.held = false;
                // The shortcuts are copied so that the grabs below are made without the lock.
                registered.push_back(shortcut);
            }
        }
        // The Memory form has nothing to grab; there the flag alone stops deliver().
        auto* grabs = m_form == Form::System ? this->grabs() : nullptr;
        if (!grabs)
            return;
        for (auto const& shortcut : registered) {
            if (suspended) {
                grabs->ungrab(shortcut.modifiers, shortcut.key);
                continue;
            }
            // Another program may have taken the keys in the meantime. The failure is printed, the
            // entry stays registered and the loop goes on with the other shortcuts.
            if (auto grabbed = grab(*grabs, shortcut); !grabbed)
                std::fprintf(stderr, "global shortcut %s not grabbed again: %s\n", shortcut.text().c_str(), grabbed.error().c_str());
        }
    });
}

// Takes the lock itself, which is why register_shortcut() calls it between its two locked
// sections.
bool GlobalShortcuts::suspended() const
{
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

// Also answers false when the core is gone, since the lambda then does not run.
bool GlobalShortcuts::is_registered(Shortcut const& shortcut) const
{
    bool found = false;
    (void)on_main([&] {
        std::lock_guard lock(m_mutex);
        found = m_entries.contains(shortcut);
    });
    return found;
}

// Passes one key event to its handler. True means that the handler was run or started, false that
// the event was ignored, and an error that the shortcut is not registered.
std::expected<bool, std::string> GlobalShortcuts::deliver(Shortcut const& shortcut, ShortcutState state)
{
    std::shared_ptr<ShortcutHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(shortcut);
        if (it == m_entries.end())
            return std::unexpected(shortcut.text() + " is not registered");
        if (m_suspended)
            return false;
        bool down = state == ShortcutState::Pressed;
        // Lets only changes through, which drops key repeat: for press, press, release, release
        // the results are true, false, true, false.
        if (it->second.held == down)
            return false;
        it->second.held = down;
        // The copy keeps the handler alive even if the entry is removed while it runs.
        handler = it->second.handler;
    }
    // The handler runs without the lock: it may register or unregister.
    if (state == ShortcutState::Pressed) {
        (*handler)(ShortcutState::Pressed);
        return true;
    }
    // A press runs its handler before deliver() returns, but a release gets a thread of its own
    // and does not hold up the caller. A handler therefore has to cope with either thread, and a
    // release may overlap the next press.
    std::thread([handler] { (*handler)(ShortcutState::Released); }).detach();
    return true;
}

// Open to the Memory form only; in the System form the events come from real keys. The event takes
// the same path through deliver(), so repeats and suspension act as they do for a key.
std::expected<bool, std::string> GlobalShortcuts::simulate(Shortcut const& shortcut, ShortcutState state)
{
    if (m_form != Form::Memory)
        return std::unexpected(std::string(k_unavailable_text));
    std::expected<bool, std::string> result { false };
    auto carried = on_main([&] { result = deliver(shortcut, state); });
    if (!carried)
        return std::unexpected(carried.error());
    return result;
}

std::expected<bool, std::string> simulate_global_shortcut(platform::Host& host, std::string_view accelerator,
    ShortcutState state)
{
    // A host of another type gives null here, and a core that no shared pointer owns gives null on
    // the next line. Both are reported as no service.
    auto* core = dynamic_cast<detail::Core*>(&host);
    auto owner = core ? core->weak_from_this().lock() : nullptr;
    if (!owner)
        return std::unexpected(std::string(k_no_service_text));
    auto shortcuts = App(std::move(owner)).state<GlobalShortcuts>();
    if (!shortcuts)
        return std::unexpected(std::string(k_no_service_text));
    auto shortcut = parse_accelerator(accelerator);
    if (!shortcut)
        return std::unexpected(shortcut.error());
    return shortcuts->simulate(*shortcut, state);
}

std::expected<void, std::string> GlobalShortcutService::start(App& app)
{
    // Only the backend named "desktop" has real grabs made; any other gets the registry in memory.
    auto form = app.backend_name() == "desktop" ? GlobalShortcuts::Form::System : GlobalShortcuts::Form::Memory;
    // The first registration wins, so the core and this service share one registry.
    app.manage(std::make_shared<GlobalShortcuts>(app.core(), form));
    m_shortcuts = app.state<GlobalShortcuts>();
    return {};
}

namespace {

using Command = detail::ServiceCommand<GlobalShortcuts*>;
using detail::Runs;

// Looks at the combination and not at its owner, so a page also gets true for one that it did not
// register itself.
void is_registered(GlobalShortcuts* shortcuts, App&, AdmittedCall const&, Invoke& call)
{
    auto text = required_arg<std::string>(call, "shortcut");
    if (!text)
        return call.responder.reject(text.error());
    auto shortcut = parse_accelerator(*text);
    if (!shortcut)
        return call.responder.reject(shortcut.error());
    call.responder.resolve(shortcuts->is_registered(*shortcut));
}

// A page lets go only of what that page registered.
std::string page_owner(Invoke const& call)
{
    // Made from the webview's label, so later calls from the same webview have the same owner:
    // label main gives "page main".
    return "page " + call.webview_label;
}

// Registers a page's list under one channel. The list and the channel are both read before the
// first registration, so a bad argument changes nothing.
void register_shortcuts(GlobalShortcuts* shortcuts, App&, AdmittedCall const&, Invoke& call)
{
    auto given = shortcuts_arg(call);
    if (!given)
        return call.responder.reject(given.error());
    auto const owner = page_owner(call);
    auto channel = required_arg<Channel>(call, "handler");
    if (!channel)
        return call.responder.reject(channel.error());
    // These point into the parsed list, which stays unchanged until the call is answered.
    std::vector<Shortcut const*> registered;
    for (auto const& entry : *given) {
        // The handler outlives this call, so it takes its own copies of the channel and the text.
        auto done = shortcuts->register_shortcut(entry.shortcut, [channel = *channel, text = entry.text](ShortcutState state) {
            channel.send(Json { { "shortcut", text }, { "state", to_string(state) } });
        }, owner);
        if (!done) {
            // All or none: the page's call either holds every combination or none.
            for (auto const* taken : registered)
                (void)shortcuts->unregister_shortcut(*taken, owner);
            return call.responder.reject(done.error());
        }
        // Noted only after success, so the undo above touches just what this call added. With
        // Ctrl+A and control+a in one list, the second fails as a duplicate and the first is taken
        // back.
        registered.push_back(&entry.shortcut);
    }
    call.responder.resolve(nullptr);
}

void unregister_shortcuts(GlobalShortcuts* shortcuts, App&, AdmittedCall const&, Invoke& call)
{
    auto given = shortcuts_arg(call);
    if (!given)
        return call.responder.reject(given.error());
    auto const owner = page_owner(call);
    for (auto const& entry : *given) {
        // Stops at the first shortcut that this page does not hold; those before it in the list
        // stay unregistered.
        if (auto done = shortcuts->unregister_shortcut(entry.shortcut, owner); !done)
            return call.responder.reject(done.error());
    }
    call.responder.resolve(nullptr);
}

constexpr std::array k_commands {
    Command { "is_registered", Runs::Inline, is_registered },
    Command { "register", Runs::Inline, register_shortcuts },
    Command { "unregister", Runs::Inline, unregister_shortcuts },
};

} // namespace

bool GlobalShortcutService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    // Before start() there is no registry to ask. Returning false leaves the call unanswered, as
    // for an unknown command.
    if (!m_shortcuts || m_shortcuts->form() == GlobalShortcuts::Form::Unavailable)
        return false;
    return detail::dispatch(k_commands, m_shortcuts.get(), app, admitted, call);
}

} // namespace shell
