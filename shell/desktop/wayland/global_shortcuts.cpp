/*
 * Keeps one session with the desktop portal for global shortcuts and reports what happens in it.
 * Opening runs as a chain of asynchronous requests: close the old session if there is one, create
 * a new one, list what it already holds, bind only if something is missing, and end in finish,
 * which answers the caller. m_request holds the step under way, and m_session is empty whenever no
 * session is usable. Signals arrive apart from that chain and are matched against m_session. The
 * free functions translate shortcuts into trigger strings and compare them with what the portal
 * reports.
 */
#include "global_shortcuts.hpp"

#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::desktop::wayland {

namespace {

constexpr char const* k_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr char const* k_session_interface = "org.freedesktop.portal.Session";

// Builds the a(sa{sv}) array, one id with its properties per shortcut. The result is a floating
// reference, which the builder or g_variant_new it is handed to takes over, so callers don't unref
// it.
GVariant* shortcut_list(std::vector<GlobalShortcuts::Shortcut> const& shortcuts)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (auto const& shortcut : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        if (!shortcut.preferred_trigger.empty())
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.preferred_trigger.c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", shortcut.id.c_str(), g_variant_builder_end(&properties));
    }
    return g_variant_builder_end(&list);
}

struct KeysymName {
    std::string_view key;
    std::string_view keysym;
};

constexpr std::array k_keysym_names {
    KeysymName { "Space", "space" }, KeysymName { "Enter", "Return" }, KeysymName { "Tab", "Tab" },
    KeysymName { "Escape", "Escape" }, KeysymName { "Backspace", "BackSpace" }, KeysymName { "Delete", "Delete" },
    KeysymName { "Insert", "Insert" }, KeysymName { "Home", "Home" }, KeysymName { "End", "End" },
    KeysymName { "PageUp", "Page_Up" }, KeysymName { "PageDown", "Page_Down" }, KeysymName { "Minus", "minus" },
    KeysymName { "Equal", "equal" }, KeysymName { "BracketLeft", "bracketleft" }, KeysymName { "BracketRight", "bracketright" },
    KeysymName { "Backslash", "backslash" }, KeysymName { "Semicolon", "semicolon" }, KeysymName { "Quote", "apostrophe" },
    KeysymName { "Backquote", "grave" }, KeysymName { "Comma", "comma" }, KeysymName { "Period", "period" },
    KeysymName { "Slash", "slash" }, KeysymName { "CapsLock", "Caps_Lock" }, KeysymName { "ScrollLock", "Scroll_Lock" },
    KeysymName { "PrintScreen", "Print" }, KeysymName { "Pause", "Pause" }, KeysymName { "NumLock", "Num_Lock" },
    KeysymName { "ContextMenu", "Menu" }, KeysymName { "IntlBackslash", "less" },
    KeysymName { "NumAdd", "KP_Add" }, KeysymName { "NumSubtract", "KP_Subtract" }, KeysymName { "NumMultiply", "KP_Multiply" },
    KeysymName { "NumDivide", "KP_Divide" }, KeysymName { "NumDecimal", "KP_Decimal" }, KeysymName { "NumEnter", "KP_Enter" },
    KeysymName { "NumEqual", "KP_Equal" },
};

// Letters become lower case ("K" gives "k") and keypad digits take the KP_ prefix ("Num5" gives
// "KP_5"). The length check keeps longer names such as "NumAdd" for the table, where it becomes
// "KP_Add".
std::string keysym_of(std::string const& key)
{
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return std::string(1, char(key[0] - 'A' + 'a'));
    if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9')
        return "KP_" + key.substr(3);
    for (auto const& name : k_keysym_names) {
        if (name.key == key)
            return std::string(name.keysym);
    }
    // Digits, F1-F24 and the arrows are named alike.
    return key;
}

} // namespace

// Modifiers come out in a fixed order, whatever order they were pressed or stored in: Shift and
// Control with "K" give "CTRL+SHIFT+k".
std::string xdg_trigger(shell::Shortcut const& shortcut)
{
    std::string trigger;
    constexpr std::array modifiers {
        std::pair { shell::Shortcut::Control, "CTRL+" },
        std::pair { shell::Shortcut::Alt, "ALT+" },
        std::pair { shell::Shortcut::Shift, "SHIFT+" },
        std::pair { shell::Shortcut::Super, "LOGO+" },
    };
    for (auto [bit, name] : modifiers) {
        if (shortcut.modifiers & bit)
            trigger += name;
    }
    return trigger + keysym_of(shortcut.key);
}

namespace {

// The parts of a trigger, modifiers by one name each and sorted, the key in
// lower case, so that two spellings of one combination compare equal.
std::vector<std::string> trigger_parts(std::string_view trigger)
{
    std::vector<std::string> modifiers;
    std::string key;
    std::size_t start = 0;
    // Start may equal the size, so a trigger ending in a separator or an empty one yields an empty
    // key instead of reading past the end. "CTRL++" splits at index 4 into "CTRL"; the last "+",
    // at index 5, is then taken as the key.
    while (start <= trigger.size()) {
        auto end = trigger.find('+', start);
        // A trailing "+" is the plus key itself.
        if (end == start && start + 1 == trigger.size())
            end = std::string_view::npos;
        auto part = trigger.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto name = shell::text::ascii_lowered(shell::text::trim(part));
        if (name == "control" || name == "ctrl")
            modifiers.push_back("ctrl");
        else if (name == "logo" || name == "meta" || name == "super")
            modifiers.push_back("logo");
        else if (name == "alt" || name == "shift")
            modifiers.push_back(name);
        else
            key = name;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Sorted before the key is added, so the key stays the last element. "Shift+Ctrl+K" and
    // "CTRL+SHIFT+k" both end as ctrl, shift, k.
    std::ranges::sort(modifiers);
    modifiers.push_back(key);
    return modifiers;
}

} // namespace

bool same_trigger(std::string_view asked, std::string_view in_force)
{
    return trigger_parts(asked) == trigger_parts(in_force);
}

// Returns just the ids whose trigger differs from the one asked for. After a failed renewal each
// asked id maps to nullopt, as nothing is known to be in force. Otherwise an empty text in force
// is reported as it is, and an id absent from `in_force` is left out. Asked "CTRL+k" with "Ctrl+K"
// in force counts as unchanged.
platform::ShortcutTriggers triggers_not_as_asked(std::map<std::string, std::string> const& asked,
    std::map<std::string, std::string> const& in_force, bool renewal_failed)
{
    platform::ShortcutTriggers changed;
    for (auto const& [id, trigger] : asked) {
        if (renewal_failed) {
            changed[id] = std::nullopt;
            continue;
        }
        auto found = in_force.find(id);
        if (found != in_force.end() && (found->second.empty() || !same_trigger(trigger, found->second)))
            changed[id] = found->second;
    }
    return changed;
}

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> GlobalShortcuts::connect(Listeners listeners, std::string session_token,
    Limits limits)
{
    auto connection = session_bus();
    if (!connection)
        return std::unexpected(connection.error());
    // The constructor takes a reference of its own, so the one from session_bus is dropped right
    // after.
    auto shortcuts = std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(*connection, std::move(listeners), std::move(session_token), limits));
    g_object_unref(*connection);
    return shortcuts;
}

GlobalShortcuts::GlobalShortcuts(GDBusConnection* connection, Listeners listeners, std::string session_token, Limits limits)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_listeners(std::move(listeners))
    , m_token(std::move(session_token))
    , m_limits(limits)
{
    watch_portal_owner(m_connection);
    m_signals = g_dbus_connection_signal_subscribe(m_connection, k_portal_bus_name, k_interface, nullptr, k_portal_object_path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
}

GlobalShortcuts::~GlobalShortcuts()
{
    // The request's callbacks hold a plain `this`, so it is cancelled before anything else is torn
    // down.
    if (m_request)
        m_request->cancel();
    close_session();
    g_dbus_connection_signal_unsubscribe(m_connection, m_signals);
    g_object_unref(m_connection);
}

// May be called again at any time: a request under way is cancelled and its caller is told so,
// which means each `done` is answered or replaced with an error. While a Close is pending, only
// the stored list and `done` are replaced, and the answer to that Close then creates the session
// with the latest ones.
void GlobalShortcuts::open(std::vector<Shortcut> shortcuts, Done done)
{
    if (m_request) {
        m_request->cancel();
        m_request.reset();
    }
    if (auto earlier = std::exchange(m_done, nullptr))
        earlier(std::unexpected(std::string("the shortcuts were renewed before the session opened")));
    m_shortcuts = std::move(shortcuts);
    m_done = std::move(done);
    m_opening = true;
    m_triggers.clear();
    // A Close still on its way starts the session when it is answered.
    if (m_closing)
        return;
    if (m_session.empty())
        return create_session();
    // The new session takes the same token, so the old one must be gone first.
    m_closing = true;
    // With m_session empty, late activations from the old session no longer match in on_signal.
    // Unsubscribing keeps our own Close from being reported to the `closed` listener.
    auto path = std::exchange(m_session, std::string());
    unsubscribe_session();
    g_dbus_connection_call(m_connection, k_portal_bus_name, path.c_str(), k_session_interface, "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, int(m_limits.answer.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The weak pointer is heap-allocated for the call and freed here on each path. If the
            // object has gone in the meantime, the lock fails and nothing of it is touched.
            std::unique_ptr<std::weak_ptr<GlobalShortcuts*>> weak(static_cast<std::weak_ptr<GlobalShortcuts*>*>(data));
            // A session the portal has lost already is as good as closed.
            if (auto reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(reply);
            auto self = weak->lock();
            if (!self)
                return;
            (*self)->m_closing = false;
            if ((*self)->m_opening)
                (*self)->create_session();
        },
        new std::weak_ptr<GlobalShortcuts*>(m_self));
}

void GlobalShortcuts::unsubscribe_session()
{
    if (m_session_signals)
        g_dbus_connection_signal_unsubscribe(m_connection, std::exchange(m_session_signals, 0));
}

void GlobalShortcuts::create_session()
{
    m_request = create_portal_session(m_connection, k_interface, m_token,
        // Plasma 5.27 binds what it is given here; newer portals ignore it.
        [this](GVariantBuilder& options) { g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(m_shortcuts)); },
        m_limits.answer,
        [this](std::expected<std::string, std::string> session) {
            if (!session)
                return finish(std::unexpected(session.error()));
            m_session = *session;
            // Subscribed to this session's path alone, so on_signal can take a Closed as ours
            // without comparing paths.
            m_session_signals = g_dbus_connection_signal_subscribe(m_connection, k_portal_bus_name, k_session_interface, "Closed",
                m_session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
            list_shortcuts();
        });
}

// Asks first, because a session restored by its token may already hold the shortcuts, and then no
// binding is needed. A reply without a list leaves m_triggers empty, as open() left it, so binding
// follows unless no shortcuts were asked for.
void GlobalShortcuts::list_shortcuts()
{
    m_request = PortalRequest::start(m_connection, k_interface, "ListShortcuts",
        [this](char const* handle_token) { return g_variant_new("(o@a{sv})", m_session.c_str(), request_options(handle_token)); },
        m_limits.answer,
        [this](std::expected<Variant, std::string> outcome) {
            if (!outcome)
                return finish(std::unexpected(outcome.error()));
            take_triggers(outcome->lookup("shortcuts"));
            if (all_listed())
                return finish({});
            bind_shortcuts();
        });
}

// Waits under a limit of its own, apart from the one for plain answers. Success means that the
// portal answered, not that it bound each id: one it left out is missing from m_triggers.
void GlobalShortcuts::bind_shortcuts()
{
    m_request = PortalRequest::start(m_connection, k_interface, "BindShortcuts",
        [this](char const* handle_token) {
            return g_variant_new("(o@a(sa{sv})s@a{sv})", m_session.c_str(), shortcut_list(m_shortcuts), "", request_options(handle_token));
        },
        m_limits.bind,
        [this](std::expected<Variant, std::string> outcome) {
            if (!outcome)
                return finish(std::unexpected(outcome.error()));
            if (auto bound = outcome->lookup("shortcuts"))
                take_triggers(bound);
            finish({});
        });
}

// Sends Close without waiting for the answer. No callback is passed, so this also works from the
// destructor.
void GlobalShortcuts::close_session()
{
    if (m_session.empty())
        return;
    unsubscribe_session();
    g_dbus_connection_call(m_connection, k_portal_bus_name, m_session.c_str(), k_session_interface, "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, int(m_limits.answer.count()), nullptr, nullptr, nullptr);
    m_session.clear();
}

// The one end of an opening, good or bad. A failure after the session was created closes it, so no
// half-opened session stays behind. State is settled and m_done emptied before the callback runs,
// so the callback may call open() again.
void GlobalShortcuts::finish(std::expected<void, std::string> outcome)
{
    m_opening = false;
    m_request.reset();
    if (!outcome)
        close_session();
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(outcome));
}

bool GlobalShortcuts::all_listed() const
{
    return std::ranges::all_of(m_shortcuts, [this](Shortcut const& shortcut) { return m_triggers.contains(shortcut.id); });
}

// Replaces the whole map, but only once the type is known to fit; a missing or malformed list
// leaves the earlier triggers in place. An entry without a description is stored with an empty
// text, so all_listed still counts its id as present.
void GlobalShortcuts::take_triggers(Variant const& shortcuts)
{
    if (!shortcuts || !g_variant_is_of_type(shortcuts.get(), G_VARIANT_TYPE("a(sa{sv})")))
        return;
    m_triggers.clear();
    GVariantIter entries;
    g_variant_iter_init(&entries, shortcuts.get());
    char const* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&entries, "(&s@a{sv})", &id, &properties)) {
        // The iterator hands out a new reference to the properties each time, released by this
        // owner; the id is only borrowed, and the map copies it.
        Variant owned(properties);
        m_triggers[id] = owned.lookup_text("trigger_description").value_or("");
    }
}

void GlobalShortcuts::on_signal(char const*, char const* interface, char const* member, GVariant* parameters)
{
    std::string_view const name = member;
    if (std::string_view(interface) == k_session_interface) {
        if (name != "Closed")
            return;
        // Cleared before the listener is told, so an open() from within it goes straight to
        // creating a session.
        m_session.clear();
        unsubscribe_session();
        if (m_listeners.closed)
            m_listeners.closed();
        return;
    }
    // The type is checked first because g_variant_get requires its format to match the value
    // exactly. Here and below, session and id point into `parameters` and are valid just for this
    // call.
    if ((name == "Activated" || name == "Deactivated") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        char const* session = nullptr;
        char const* id = nullptr;
        guint64 timestamp = 0;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
        g_variant_unref(options);
        // Signals of other programs' sessions, and of a session we closed, are not ours.
        if (m_session != session || !m_listeners.activation)
            return;
        m_listeners.activation(id, name == "Activated" ? Edge::Activated : Edge::Deactivated, timestamp);
        return;
    }
    if (name == "ShortcutsChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
        char const* session = nullptr;
        GVariant* shortcuts = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
        // Takes ownership before the session is compared, so the early return releases the list
        // too.
        Variant owned(shortcuts);
        if (m_session != session)
            return;
        take_triggers(owned);
        if (m_listeners.triggers_changed)
            m_listeners.triggers_changed();
    }
}

// Entry point for both subscriptions. `data` is the plain `this` given when subscribing, which is
// why the destructor has to unsubscribe.
void GlobalShortcuts::on_portal_signal(GDBusConnection*, char const* sender, char const* path, char const* interface,
    char const* member, GVariant* parameters, gpointer data)
{
    if (sent_by_portal(sender))
        static_cast<GlobalShortcuts*>(data)->on_signal(path, interface, member, parameters);
}

} // namespace shell::desktop::wayland
