/*
 * Sends key chords through one portal session that is kept open. Opening runs on the main thread
 * as a chain of three requests, each answer starting the next, and the answer that ends the chain
 * goes to finish(). The session's path waits in m_opening until Start has granted a keyboard, then
 * moves to m_session under m_mutex, from where a sending thread copies it. close_session() and
 * on_closed() both empty m_session and drop the Closed subscription, so later chords fail at once
 * until open() succeeds again.
 */
#include "remote_keyboard.hpp"

#include <fmt/format.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace shell::desktop::wayland {

namespace {

constexpr char const* k_interface = "org.freedesktop.portal.RemoteDesktop";
constexpr char const* k_session_interface = "org.freedesktop.portal.Session";
constexpr guint32 k_keyboard_device = 1;

using Clock = std::chrono::steady_clock;

enum class KeyState : guint32 {
    Released = 0,
    Pressed = 1,
};

// `end` is shared by a run of keys, so each call gets what the earlier ones left: of 2000 ms with
// 300 ms spent, 1700 ms. Rounding up keeps a last fraction of a millisecond from counting as no
// time.
std::expected<void, std::string> notify_key(GDBusConnection* connection, std::string const& session, std::uint32_t key, KeyState state,
    Clock::time_point end)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0)
        return std::unexpected(std::string("the keys took too long"));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    // g_variant_new() uses up the options builder and the call takes the floating arguments, so
    // only the reply or the error is ours to free.
    GVariant* reply = g_dbus_connection_call_sync(connection, k_portal_bus_name, k_portal_object_path, k_interface,
        "NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", session.c_str(), &options, gint32(key), guint32(state)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, int(left), nullptr, &error);
    if (!reply) {
        g_dbus_error_strip_remote_error(error);
        auto text = fmt::format("the portal refused a key: {}", error->message);
        g_error_free(error);
        return std::unexpected(text);
    }
    g_variant_unref(reply);
    return {};
}

} // namespace

// The place in a row is added to the code of its first key: 'c' is at 2 in "zxcvbnm", so KEY_Z
// (44) + 2 gives KEY_C (46). Upper case matches no row.
std::optional<std::uint32_t> letter_key(char32_t character)
{
    // The evdev codes run along the rows of the keyboard.
    struct Row {
        std::string_view letters;
        std::uint32_t first;
    };
    constexpr Row rows[] { { "qwertyuiop", KEY_Q }, { "asdfghjkl", KEY_A }, { "zxcvbnm", KEY_Z } };
    for (auto const& row : rows) {
        // The cast keeps only the low byte, so U+0163 would look like 'c' (0x63); the test against
        // 0x80 turns such characters away.
        if (auto place = row.letters.find(char(character)); character < 0x80 && place != std::string_view::npos)
            return row.first + std::uint32_t(place);
    }
    return std::nullopt;
}

// Modifiers stand before the key: send_keys() releases in reverse, so the key goes up while its
// modifiers are still down.
std::vector<std::uint32_t> chord_keys(KeyChord chord)
{
    switch (chord) {
    case KeyChord::Copy:
        return { KEY_LEFTCTRL, KEY_C };
    case KeyChord::Paste:
        return { KEY_LEFTCTRL, KEY_V };
    case KeyChord::TerminalCopy:
        return { KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_C };
    case KeyChord::TerminalPaste:
        return { KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V };
    case KeyChord::ShiftInsert:
        return { KEY_LEFTSHIFT, KEY_INSERT };
    }
    return {};
}

std::expected<std::unique_ptr<RemoteKeyboard>, std::string> RemoteKeyboard::connect(std::function<void()> closed, Limits limits)
{
    auto connection = session_bus();
    if (!connection)
        return std::unexpected(connection.error());
    auto keyboard = std::unique_ptr<RemoteKeyboard>(new RemoteKeyboard(*connection, std::move(closed), limits));
    g_object_unref(*connection);
    return keyboard;
}

RemoteKeyboard::RemoteKeyboard(GDBusConnection* connection, std::function<void()> closed, Limits limits)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_closed(std::move(closed))
    , m_limits(limits)
{
}

RemoteKeyboard::~RemoteKeyboard()
{
    // Cancelled first, as the request's callbacks hold `this`; the connection goes last because
    // close_session() still calls on it.
    if (m_request)
        m_request->cancel();
    close_session();
    g_object_unref(m_connection);
}

void RemoteKeyboard::open(Done done)
{
    if (m_request) {
        m_request->cancel();
        m_request.reset();
    }
    if (auto earlier = std::exchange(m_done, nullptr))
        earlier(std::unexpected(std::string("the remote keyboard was opened again before it opened")));
    close_session();
    m_done = std::move(done);
    // A session of its own each time: the portal may still hold the one closed just now.
    m_request = create_portal_session(m_connection, k_interface, request_token(), nullptr, m_limits.answer,
        [this](std::expected<std::string, std::string> session) {
            if (!session)
                return finish(std::unexpected(session.error()));
            // Not yet in m_session: is_open() and send_keys() must not see a session before Start
            // has granted the keyboard.
            m_opening = *session;
            select_devices();
        });
}

void RemoteKeyboard::select_devices()
{
    m_request = PortalRequest::start(m_connection, k_interface, "SelectDevices",
        [this](char const* handle_token) {
            return g_variant_new("(o@a{sv})", m_opening.c_str(), request_options(handle_token, [](GVariantBuilder& options) {
                g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(k_keyboard_device));
            }));
        },
        m_limits.answer,
        [this](std::expected<Variant, std::string> outcome) {
            if (!outcome)
                return finish(std::unexpected(outcome.error()));
            start_session();
        });
}

void RemoteKeyboard::start_session()
{
    m_request = PortalRequest::start(m_connection, k_interface, "Start",
        [this](char const* handle_token) { return g_variant_new("(os@a{sv})", m_opening.c_str(), "", request_options(handle_token)); },
        m_limits.answer,
        [this](std::expected<Variant, std::string> outcome) {
            if (!outcome)
                return finish(std::unexpected(outcome.error()));
            auto devices = outcome->lookup("devices");
            // A successful answer alone does not mean a keyboard: the granted mask must have its
            // bit, so 3 passes and 2 fails. The type is checked before the value is read.
            if (!devices || !g_variant_is_of_type(devices.get(), G_VARIANT_TYPE_UINT32)
                || (g_variant_get_uint32(devices.get()) & k_keyboard_device) == 0)
                return finish(std::unexpected(std::string("the desktop granted no keyboard")));
            finish({});
        });
}

// Ends an opening either way. On success m_session is set before `done` runs, so the callback
// already finds the keyboard open; on failure a session that was created is closed, while a failed
// CreateSession left no path to close.
void RemoteKeyboard::finish(std::expected<void, std::string> outcome)
{
    m_request.reset();
    auto opened = std::exchange(m_opening, std::string());
    if (outcome) {
        {
            std::lock_guard lock(m_mutex);
            m_session = opened;
        }
        // The subscription holds a bare `this`, so it must be gone before the object is;
        // close_session() in the destructor sees to that.
        m_session_signals = g_dbus_connection_signal_subscribe(m_connection, k_portal_bus_name, k_session_interface, "Closed",
            opened.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
    } else if (!opened.empty()) {
        g_dbus_connection_call(m_connection, k_portal_bus_name, opened.c_str(), k_session_interface, "Close", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    // Taken out before the call, so that it runs once and may itself call open().
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(outcome));
}

// Does nothing when no session is open. The subscription goes first, so that a close of our own is
// not reported through m_closed.
void RemoteKeyboard::close_session()
{
    if (m_session_signals)
        g_dbus_connection_signal_unsubscribe(m_connection, std::exchange(m_session_signals, 0));
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        path = std::exchange(m_session, std::string());
    }
    if (!path.empty())
        g_dbus_connection_call(m_connection, k_portal_bus_name, path.c_str(), k_session_interface, "Close", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void RemoteKeyboard::on_closed(GDBusConnection*, char const* sender, char const*, char const*, char const*, GVariant*, gpointer data)
{
    if (!sent_by_portal(sender))
        return;
    auto& keyboard = *static_cast<RemoteKeyboard*>(data);
    {
        std::lock_guard lock(keyboard.m_mutex);
        keyboard.m_session.clear();
    }
    if (keyboard.m_session_signals)
        g_dbus_connection_signal_unsubscribe(keyboard.m_connection, std::exchange(keyboard.m_session_signals, 0));
    // Comes last, with the session and its subscription already cleared, so that the callback may
    // call open().
    if (keyboard.m_closed)
        keyboard.m_closed();
}

bool RemoteKeyboard::is_open() const
{
    return !session().empty();
}

std::string RemoteKeyboard::session() const
{
    std::lock_guard lock(m_mutex);
    return m_session;
}

std::expected<void, std::string> RemoteKeyboard::send_keys(std::vector<std::uint32_t> const& keys)
{
    auto const path = session();
    if (path.empty())
        return std::unexpected(std::string("the remote keyboard is not open"));
    auto const end = Clock::now() + m_limits.chord;
    // Counts the keys to let go. If Shift fails in Ctrl+Shift+C it ends at 2: Shift and Ctrl are
    // released, and C is never sent.
    std::size_t down = 0;
    std::expected<void, std::string> outcome;
    for (; down < keys.size(); ++down) {
        if (outcome = notify_key(m_connection, path, keys[down], KeyState::Pressed, end); !outcome) {
            // A press whose answer did not come may still reach the compositor: it is let go too.
            ++down;
            break;
        }
    }
    // Up in reverse, in a time of their own: presses that took all of theirs must not leave keys down.
    auto const until = Clock::now() + m_limits.chord;
    while (down > 0) {
        --down;
        // A failed release does not stop the others, and the first error is the one returned.
        if (auto released = notify_key(m_connection, path, keys[down], KeyState::Released, until); !released && outcome)
            outcome = released;
    }
    return outcome;
}

} // namespace shell::desktop::wayland
