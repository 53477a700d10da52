#include "wayland_invocation.hpp"

#include "desktop_backend.hpp"
#include "wayland/layer_shell.hpp"
#include "wayland/session.hpp"

#include <cstdio>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <linux/input-event-codes.h>

namespace shell::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Names the session, and on Plasma the component whose triggers the user
// may change in System Settings: the same from one run to the next.
constexpr char const* k_shortcut_session = "morvantix";
// How long the list of shortcuts stays still before the session is renewed.
constexpr guint k_settle_ms = 150;

// The portal's shortcuts as key grabs: each grab or release renews the one
// session with the whole list, once per turn of the main loop, so that a
// refresh of every shortcut renews it once. A grab succeeds at once; a
// combination the desktop gives to another shows as a trigger left empty.
class PortalKeyGrabs final : public platform::KeyGrabs {
public:
    static std::expected<std::unique_ptr<PortalKeyGrabs>, std::string> connect()
    {
        auto grabs = std::unique_ptr<PortalKeyGrabs>(new PortalKeyGrabs);
        auto* self = grabs.get();
        wayland::GlobalShortcuts::Listeners listeners;
        listeners.activation = [self](std::string const& id, wayland::GlobalShortcuts::Edge edge, std::uint64_t) {
            self->on_activation(id, edge);
        };
        listeners.triggers_changed = [self] { self->report_triggers(); };
        // The desktop ended the session: it is opened again with the same list.
        listeners.closed = [self] { self->schedule_renewal(); };
        auto portal = wayland::GlobalShortcuts::connect(std::move(listeners), k_shortcut_session);
        if (!portal)
            return std::unexpected(portal.error());
        grabs->m_portal = std::move(*portal);
        return grabs;
    }

    ~PortalKeyGrabs() override
    {
        if (m_renewal)
            g_source_remove(m_renewal);
    }

    std::expected<void, std::string> grab(std::uint8_t modifiers, std::string_view key, Listener listener) override
    {
        shell::Shortcut shortcut { modifiers, std::string(key) };
        m_entries[shortcut.text()] = Entry { shortcut, std::move(listener), false };
        schedule_renewal();
        return {};
    }

    void ungrab(std::uint8_t modifiers, std::string_view key) override
    {
        if (m_entries.erase(shell::Shortcut { modifiers, std::string(key) }.text()) > 0)
            schedule_renewal();
    }

    // The shortcuts whose trigger in force is not the one asked for; every
    // one, without a value, while the desktop took none of them.
    platform::ShortcutTriggers triggers_in_force() const
    {
        std::map<std::string, std::string> asked;
        for (auto const& [id, entry] : m_entries)
            asked[id] = wayland::xdg_trigger(entry.shortcut);
        return wayland::triggers_not_as_asked(asked, m_portal->triggers(), m_renewal_failed);
    }

private:
    struct Entry {
        shell::Shortcut shortcut;
        Listener listener;
        bool held { false };
    };

    PortalKeyGrabs() = default;

    // A refresh lets go of every shortcut and grabs them again, one call at
    // a time: the session is renewed once the list has been still for a
    // moment, never while a renewal is on its way, and not at all when the
    // list is the one in force.
    void schedule_renewal()
    {
        if (m_renewal)
            g_source_remove(m_renewal);
        m_renewal = g_timeout_add(
            k_settle_ms,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<PortalKeyGrabs*>(data);
                self->m_renewal = 0;
                guarded_void("global shortcuts renewal", [&] { self->renew(); });
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void renew()
    {
        if (m_renewing) {
            m_again = true;
            return;
        }
        std::vector<wayland::GlobalShortcuts::Shortcut> list;
        for (auto& [id, entry] : m_entries)
            list.push_back({ id, "Morvantix: " + id, wayland::xdg_trigger(entry.shortcut) });
        if (list == m_in_force && (m_portal->is_open() || list.empty()))
            return;
        for (auto& [id, entry] : m_entries)
            entry.held = false;
        m_renewing = true;
        m_in_force = list;
        m_portal->renew(std::move(list), [this](std::expected<void, std::string> outcome) {
            m_renewing = false;
            m_renewal_failed = !outcome;
            if (!outcome) {
                m_in_force.clear();
                std::fprintf(stderr, "desktop backend: the desktop portal took no global shortcuts: %s\n", outcome.error().c_str());
            } else {
                report_triggers();
            }
            if (std::exchange(m_again, false))
                renew();
        });
    }

    // A combination in force other than the one asked for is the user's (or
    // the desktop's) choice; an empty one means another program holds it.
    void report_triggers()
    {
        for (auto const& [id, trigger] : m_portal->triggers()) {
            if (trigger.empty())
                std::fprintf(stderr, "desktop backend: the desktop gave %s no trigger (another program holds it)\n", id.c_str());
            else
                std::fprintf(stderr, "desktop backend: global shortcut %s is triggered by %s\n", id.c_str(), trigger.c_str());
        }
    }

    void on_activation(std::string const& id, wayland::GlobalShortcuts::Edge edge)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            return;
        bool const pressed = edge == wayland::GlobalShortcuts::Edge::Activated;
        // Once per hold, as the X11 grabs tell it.
        if (found->second.held == pressed)
            return;
        found->second.held = pressed;
        // The listener may ungrab: a copy runs.
        auto listener = found->second.listener;
        if (listener)
            listener(pressed, 0);
    }

    std::unique_ptr<wayland::GlobalShortcuts> m_portal;
    std::map<std::string, Entry> m_entries;
    std::vector<wayland::GlobalShortcuts::Shortcut> m_in_force; // the list of the session opened last
    guint m_renewal { 0 };
    bool m_renewing { false };
    bool m_again { false }; // the list changed while a renewal was on its way
    bool m_renewal_failed { false }; // the last renewal's outcome: no shortcut of ours is in force
};

// Chords through the remote keyboard: the modifiers pressed are held here
// and go down with the key that a click sends, all in one chord, so that no
// modifier of ours stays down between calls. The user's own modifiers are
// not ours to let go: the invocation acts on the shortcut's release.
class RemoteSimulator final : public platform::InputSimulator {
public:
    explicit RemoteSimulator(std::shared_ptr<wayland::RemoteKeyboard> keyboard)
        : m_keyboard(std::move(keyboard))
    {
    }

    std::expected<void, std::string> press(Modifier modifier) override
    {
        m_held.insert(modifier);
        return {};
    }

    std::expected<void, std::string> release(Modifier modifier) override
    {
        m_held.erase(modifier);
        return {};
    }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        auto key = wayland::letter_key(character);
        if (!key)
            return std::unexpected(std::string("no key types this character"));
        return send_with_held(*key);
    }

    std::expected<void, std::string> click_key(Key key) override
    {
        switch (key) {
        case Key::Insert:
            return send_with_held(KEY_INSERT);
        }
        return std::unexpected(std::string("no such key"));
    }

    // The releases let go of none of the user's keys here: nothing to press again.
    std::expected<void, std::string> press_held_modifiers() override { return {}; }

private:
    std::expected<void, std::string> send_with_held(std::uint32_t key)
    {
        std::vector<std::uint32_t> keys;
        for (auto modifier : m_held)
            keys.push_back(modifier_key(modifier));
        keys.push_back(key);
        return m_keyboard->send_keys(keys);
    }

    static std::uint32_t modifier_key(Modifier modifier)
    {
        switch (modifier) {
        case Modifier::Alt:
            return KEY_LEFTALT;
        case Modifier::Control:
            return KEY_LEFTCTRL;
        case Modifier::Shift:
            return KEY_LEFTSHIFT;
        }
        return KEY_LEFTCTRL;
    }

    std::shared_ptr<wayland::RemoteKeyboard> m_keyboard;
    std::set<Modifier> m_held;
};

} // namespace

bool in_wayland_session()
{
    return wayland::session_kind_from_environment() == wayland::SessionKind::Wayland;
}

// What the compositor and the desktop portal offer is asked once and decides
// the forms for the whole session: a machine still busy starting the session
// may take seconds to answer, and only one that never answers is taken as
// offering nothing.
constexpr auto k_discovery_wait = std::chrono::seconds(30);

WaylandInvocation::WaylandInvocation(DesktopBackend& backend, Limits limits)
    : m_backend(backend)
    , m_limits(limits)
{
    auto offers = wayland::compositor_offers(k_discovery_wait);
    std::string missing = offers ? "the compositor offers no data control" : offers.error();
    if (offers && offers->data_control) {
        auto started = wayland::DataControlClipboard::start();
        if (started) {
            m_clipboard = std::move(*started);
            return;
        }
        missing = started.error();
    }
    std::fprintf(stderr, "desktop backend: %s: the clipboard is read and written through our window while it has the focus\n",
        missing.c_str());
    std::weak_ptr<WaylandInvocation*> weak = m_self;
    m_focus_clipboard = std::make_unique<wayland::FocusClipboard>(
        [queue = std::weak_ptr<MainQueue>(m_backend.queue())](std::function<void()> fn) {
            if (auto alive = queue.lock())
                alive->post(std::move(fn));
        },
        [weak] {
            auto self = weak.lock();
            return self ? (*self)->focus_for_clipboard() : wayland::FocusClipboard::Focus::Elsewhere;
        });
}

WaylandInvocation::~WaylandInvocation() = default;

platform::ShortcutTriggers WaylandInvocation::triggers_in_force() const
{
    auto* grabs = static_cast<PortalKeyGrabs const*>(m_grabs.get());
    return grabs ? grabs->triggers_in_force() : platform::ShortcutTriggers {};
}

platform::KeysState WaylandInvocation::keys_state()
{
    if (auto known = m_keys.load(); known != k_keys_unknown)
        return platform::KeysState(known);
    // Not known yet; the portal is asked off the main thread, once.
    if (m_backend.is_main_thread())
        return platform::KeysState::DesktopGrant;
    auto offers = wayland::portal_offers(k_discovery_wait);
    auto found = offers && offers->remote_keyboard ? platform::KeysState::DesktopGrant : platform::KeysState::Unavailable;
    if (found == platform::KeysState::Unavailable)
        std::fprintf(stderr, "desktop backend: no simulated keys: %s\n",
            offers ? "the desktop portal has no remote keyboard" : offers.error().c_str());
    // A refusal seen meanwhile stands.
    int unknown = k_keys_unknown;
    m_keys.compare_exchange_strong(unknown, int(found));
    return platform::KeysState(m_keys.load());
}

platform::KeyGrabs* WaylandInvocation::key_grabs()
{
    if (!m_grabs && !m_grabs_failed) {
        auto connected = PortalKeyGrabs::connect();
        if (!connected) {
            m_grabs_failed = true;
            std::fprintf(stderr, "desktop backend: no global shortcuts: %s\n", connected.error().c_str());
            return nullptr;
        }
        m_grabs = std::move(*connected);
    }
    return m_grabs.get();
}

std::expected<std::shared_ptr<wayland::RemoteKeyboard>, std::string> WaylandInvocation::keyboard()
{
    // One session for the program's life: a second caller waits for the first's opening.
    std::lock_guard lock(m_keyboard_mutex);
    if (m_keyboard && m_keyboard->is_open())
        return m_keyboard;
    // Where the desktop asks the user, it asks once a session: no dialog at every shortcut after a refusal.
    auto const known = m_keys.load();
    if (known == int(platform::KeysState::Refused))
        return std::unexpected(std::string("the desktop refused a remote keyboard for this session"));
    if (known == int(platform::KeysState::Unavailable))
        return std::unexpected(std::string("the desktop portal has no remote keyboard"));
    if (m_backend.is_main_thread())
        return std::unexpected(std::string("the remote keyboard opens off the main thread only"));
    auto opened = std::make_shared<std::promise<std::expected<std::shared_ptr<wayland::RemoteKeyboard>, std::string>>>();
    auto answer = opened->get_future();
    std::weak_ptr<WaylandInvocation*> weak = m_self;
    m_backend.post([opened, weak, limit = m_limits.keyboard_open] {
        // The desktop ended the session (the user stopped the remote control): the next use asks again.
        auto connected = wayland::RemoteKeyboard::connect([] { }, { limit, wayland::RemoteKeyboard::Limits {}.chord });
        if (!connected)
            return opened->set_value(std::unexpected(connected.error()));
        std::shared_ptr<wayland::RemoteKeyboard> keyboard(std::move(*connected));
        keyboard->open([opened, keyboard](std::expected<void, std::string> outcome) {
            if (!outcome)
                return opened->set_value(std::unexpected(outcome.error()));
            opened->set_value(keyboard);
        });
    });
    if (answer.wait_for(m_limits.keyboard_open + milliseconds(1000)) != std::future_status::ready) {
        m_keys = int(platform::KeysState::Refused);
        return std::unexpected(std::string("the desktop did not open a remote keyboard in time"));
    }
    auto keyboard = answer.get();
    if (!keyboard) {
        m_keys = int(platform::KeysState::Refused);
        std::fprintf(stderr, "desktop backend: no simulated keys for this session: %s\n", keyboard.error().c_str());
        return std::unexpected(keyboard.error());
    }
    m_keyboard = *keyboard;
    return m_keyboard;
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> WaylandInvocation::create_input_simulator()
{
    auto opened = keyboard();
    if (!opened)
        return std::unexpected(opened.error());
    return std::make_unique<RemoteSimulator>(std::move(*opened));
}

std::optional<std::int64_t> WaylandInvocation::focused_window() const
{
    for (auto const& label : m_backend.window_labels()) {
        auto* record = m_backend.find(label);
        if (!record || !record->desktop_id)
            continue;
        GtkWidget* widget = GTK_WIDGET(record->window);
        if (gtk_widget_get_visible(widget) && gtk_window_is_active(record->window))
            return record->desktop_id;
    }
    return std::nullopt;
}

bool WaylandInvocation::any_window_active() const
{
    for (auto const& label : m_backend.window_labels()) {
        if (auto* record = m_backend.find(label); record && gtk_window_is_active(record->window))
            return true;
    }
    return false;
}

wayland::FocusClipboard::Focus WaylandInvocation::focus_for_clipboard() const
{
    if (focused_window())
        return wayland::FocusClipboard::Focus::Ours;
    for (auto const& label : m_backend.window_labels()) {
        auto* record = m_backend.find(label);
        if (record && gtk_widget_get_visible(GTK_WIDGET(record->window)))
            return wayland::FocusClipboard::Focus::Awaited;
    }
    return wayland::FocusClipboard::Focus::Elsewhere;
}

std::expected<std::optional<std::int64_t>, std::string> WaylandInvocation::foreground_window()
{
    return m_backend.on_main([this]() -> std::expected<std::optional<std::int64_t>, std::string> {
        // Other programs' windows are not ours to see on Wayland.
        return std::optional<std::int64_t>(focused_window().value_or(k_window_before_ours));
    });
}

std::expected<void, ActivationFailure> WaylandInvocation::activate_window(std::int64_t window)
{
    if (window != k_window_before_ours) {
        // The window list is the main thread's: found and focused there, in one go.
        auto found = m_backend.on_main([&]() -> std::expected<bool, std::string> {
            for (auto const& label : m_backend.window_labels()) {
                if (auto* record = m_backend.find(label); record && record->desktop_id == window) {
                    if (auto focused = m_backend.set_focus(label); !focused)
                        return std::unexpected(focused.error());
                    return true;
                }
            }
            return false;
        });
        if (!found)
            return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, found.error() });
        if (!*found)
            return std::unexpected(ActivationFailure { ActivationFailure::Kind::Gone, "no such window of ours" });
        return {};
    }
    // Nothing raises another program's window on Wayland: the compositor
    // gives the focus back to the window before ours once our window on top
    // (the prompt window) hides. While one of ours keeps it, a paste would land in our own page.
    auto hidden = m_backend.on_main([this]() -> std::expected<void, std::string> {
        auto front = focused_window();
        if (!front || !m_on_top.contains(*front))
            return {};
        for (auto const& label : m_backend.window_labels()) {
            if (auto* record = m_backend.find(label); record && record->desktop_id == *front)
                return m_backend.hide(label);
        }
        return {};
    });
    if (!hidden)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, hidden.error() });
    // A window hidden just now is no longer visible but keeps the keyboard
    // until the compositor has moved it: what counts is that none of ours is active.
    auto const until = Clock::now() + m_limits.focus_back;
    for (;;) {
        auto ours = m_backend.on_main([this]() -> std::expected<bool, std::string> { return any_window_active(); });
        if (ours && !*ours)
            return {};
        if (Clock::now() >= until)
            break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return std::unexpected(ActivationFailure { ActivationFailure::Kind::Gone, "the focus did not leave our window" });
}

std::uint64_t WaylandInvocation::clipboard_change_count() const
{
    if (m_clipboard)
        return m_clipboard->change_count();
    return m_focus_clipboard ? m_focus_clipboard->change_count() : 0;
}

std::expected<std::optional<std::string>, std::string> WaylandInvocation::read_clipboard_text(milliseconds wait)
{
    if (m_clipboard)
        return m_clipboard->read_text(wait);
    if (m_backend.is_main_thread())
        return std::unexpected(std::string("the clipboard is read off the main thread only"));
    return m_focus_clipboard->read_text(wait);
}

std::expected<void, std::string> WaylandInvocation::write_clipboard_text(std::string text)
{
    if (m_clipboard)
        return m_clipboard->write_text(std::move(text));
    if (m_backend.is_main_thread())
        return std::unexpected(std::string("the clipboard is written off the main thread only"));
    return m_focus_clipboard->write_text(std::move(text));
}

std::optional<std::string> WaylandInvocation::own_clipboard_text()
{
    if (m_clipboard)
        return m_clipboard->own_text();
    return m_focus_clipboard ? m_focus_clipboard->own_text() : std::nullopt;
}

std::expected<bool, std::string> WaylandInvocation::clipboard_held_by(std::int64_t window)
{
    if (window == k_window_before_ours && (m_clipboard || m_focus_clipboard))
        return !own_clipboard_text().has_value();
    return std::unexpected(std::string("another program's window is not ours to see on Wayland"));
}

std::expected<std::optional<std::string>, std::string> WaylandInvocation::read_selection_text(std::int64_t, milliseconds)
{
    return std::unexpected(std::string("the primary selection is not watched on Wayland"));
}

std::expected<void, std::string> WaylandInvocation::write_selection_text(std::string)
{
    return std::unexpected(std::string("the primary selection is not written on Wayland"));
}

std::expected<std::vector<std::string>, std::string> WaylandInvocation::window_class(std::int64_t)
{
    return std::unexpected(std::string("another program's window is not ours to see on Wayland"));
}

void WaylandInvocation::prepare_window(WindowRecord& record, bool always_on_top, bool takes_focus)
{
    record.desktop_id = m_next_id++;
    if (!always_on_top)
        return;
    m_on_top.insert(record.desktop_id);
    // KWin 5.27 maps our exclusive-keyboard overlay without giving it the
    // keyboard while another program's window is active: a window that takes
    // the focus stays an ordinary one, which KWin activates and centres.
    if (takes_focus)
        return;
    auto name = "morvantix-" + record.label;
    if (auto made = wayland::make_overlay(record.window, name.c_str(), wayland::OverlayKeyboard::None); !made)
        std::fprintf(stderr, "desktop backend: %s stays an ordinary window: %s\n", record.label.c_str(), made.error().c_str());
}

} // namespace shell::desktop
