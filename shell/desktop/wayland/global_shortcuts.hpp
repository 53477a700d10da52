// Global shortcuts in a Wayland session through the xdg portal's
// org.freedesktop.portal.GlobalShortcuts: one session, renewed when the list
// changes. Plasma 5.27 takes the shortcuts in CreateSession's options (its
// BindShortcuts opens System Settings instead); newer portals take them
// through BindShortcuts; both are served. GDBus on the GTK main loop: every
// call and every listener on the main thread.
#pragma once

#include "portal_request.hpp"

#include <shell/platform/backend.hpp>
#include <shell/services/global_shortcut.hpp>

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::desktop::wayland {

class GlobalShortcuts {
public:
    struct Shortcut {
        std::string id;
        std::string description;       // shown by the desktop; never empty (Plasma drops such a shortcut)
        std::string preferred_trigger; // the portal's form, xdg_trigger()

        bool operator==(Shortcut const&) const = default;
    };

    enum class Edge {
        Activated,   // the combination went down
        Deactivated, // it was let go
    };

    struct Listeners {
        std::function<void(std::string const& id, Edge edge, std::uint64_t timestamp_ms)> activation;
        // The desktop changed a trigger (its own settings): triggers() has the new ones.
        std::function<void()> triggers_changed;
        // The desktop ended the session; open() starts a new one.
        std::function<void()> closed;
    };

    struct Limits {
        std::chrono::milliseconds answer { 10'000 }; // CreateSession, ListShortcuts, Close
        std::chrono::milliseconds bind { 120'000 };  // BindShortcuts, which may ask the user
    };

    // The session bus and the portal's signals. The session token names the
    // session, and on Plasma the component whose triggers the user may change
    // in System Settings: it stays the same from one run to the next.
    static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> connect(Listeners listeners, std::string session_token,
        Limits limits);
    static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> connect(Listeners listeners, std::string session_token)
    {
        return connect(std::move(listeners), std::move(session_token), Limits {});
    }
    // Closes the session.
    ~GlobalShortcuts();
    GlobalShortcuts(GlobalShortcuts const&) = delete;
    GlobalShortcuts& operator=(GlobalShortcuts const&) = delete;

    using Done = std::function<void(std::expected<void, std::string>)>;
    // Opens the session with these shortcuts, each with its preferred trigger;
    // when one is open (or opening), closes it first: a renewal. `done` is
    // called once; a later open() or renew() ends an unfinished one with an error.
    void open(std::vector<Shortcut> shortcuts, Done done);
    void renew(std::vector<Shortcut> shortcuts, Done done) { open(std::move(shortcuts), std::move(done)); }

    bool is_open() const { return !m_session.empty() && !m_opening; }

    // The trigger in force for each shortcut of the session, as the desktop
    // writes it ("Ctrl+Shift+K"); empty when the desktop gave it none (the
    // combination is another's).
    std::map<std::string, std::string> const& triggers() const { return m_triggers; }

private:
    GlobalShortcuts(GDBusConnection* connection, Listeners listeners, std::string session_token, Limits limits);

    void create_session();
    void list_shortcuts();
    void bind_shortcuts();
    void close_session();
    void unsubscribe_session();
    void finish(std::expected<void, std::string> outcome);
    bool all_listed() const;
    void take_triggers(Variant const& shortcuts);
    void on_signal(char const* path, char const* interface, char const* member, GVariant* parameters);

    static void on_portal_signal(GDBusConnection*, char const*, char const* path, char const* interface, char const* member,
        GVariant* parameters, gpointer data);

    GDBusConnection* m_connection;
    Listeners m_listeners;
    std::string m_token;
    Limits m_limits;
    guint m_signals { 0 };
    guint m_session_signals { 0 };
    std::vector<Shortcut> m_shortcuts;
    Done m_done;
    bool m_opening { false };
    bool m_closing { false }; // a Close of the earlier session is on its way
    std::string m_session; // the open session's object path
    std::shared_ptr<PortalRequest> m_request;
    std::map<std::string, std::string> m_triggers;
    // Told when this object goes, so that a Close answered later reaches nothing.
    std::shared_ptr<GlobalShortcuts*> m_self { std::make_shared<GlobalShortcuts*>(this) };
};

// An accelerator in the portal's trigger form (the xdg shortcuts format):
// CTRL, ALT, SHIFT and LOGO, then the key's keysym name ("CTRL+SHIFT+k",
// "ALT+F5", "LOGO+KP_7", "CTRL+space"). The key is named by what it types on
// a US layout, as the portal matches keysyms, not places.
std::string xdg_trigger(shell::Shortcut const& shortcut);

// Whether the trigger the desktop reports ("Ctrl+Shift+K", as it writes it)
// is the one asked for in the portal's form: the same modifiers in any order
// and spelling (CTRL, Control; LOGO, Meta, Super), the same key in any case.
bool same_trigger(std::string_view asked, std::string_view in_force);

// Of the shortcuts asked for (id and trigger asked, in the portal's form),
// those not in force as asked, with the trigger in force ("" for none) out
// of what the session reports. While the last renewal of the session failed,
// none is in force: every one is reported without a value. A shortcut the
// session does not report yet (a renewal on its way) is left out.
platform::ShortcutTriggers triggers_not_as_asked(std::map<std::string, std::string> const& asked,
    std::map<std::string, std::string> const& in_force, bool renewal_failed);

} // namespace shell::desktop::wayland
