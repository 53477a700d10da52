// Simulated keys in a Wayland session through the xdg portal's
// org.freedesktop.portal.RemoteDesktop: one session with a keyboard device,
// opened once and kept, and key chords sent as evdev key codes to whatever
// window has the focus. Plasma grants a program that is not sandboxed without
// asking (it shows a notification); GNOME asks the user once per session.
#pragma once

#include "portal_request.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell::desktop::wayland {

enum class KeyChord {
    Copy,          // Ctrl+C
    Paste,         // Ctrl+V
    TerminalCopy,  // Ctrl+Shift+C
    TerminalPaste, // Ctrl+Shift+V
    ShiftInsert,   // Shift+Insert
};

// The evdev codes of a chord, in the order they go down.
std::vector<std::uint32_t> chord_keys(KeyChord chord);

// The evdev code of the key that types a lower-case letter on a US layout; none for anything else.
std::optional<std::uint32_t> letter_key(char32_t character);

class RemoteKeyboard {
public:
    using Chord = KeyChord;

    struct Limits {
        std::chrono::milliseconds answer { 120'000 }; // opening the session, which may ask the user
        std::chrono::milliseconds chord { 2000 };     // the presses of one chord, and again its releases
    };

    // The session bus. `closed` is told on the main thread when the desktop
    // ends the session (the user stopped the remote control); open() asks again.
    static std::expected<std::unique_ptr<RemoteKeyboard>, std::string> connect(std::function<void()> closed, Limits limits);
    static std::expected<std::unique_ptr<RemoteKeyboard>, std::string> connect(std::function<void()> closed)
    {
        return connect(std::move(closed), Limits {});
    }
    // Closes the session.
    ~RemoteKeyboard();
    RemoteKeyboard(RemoteKeyboard const&) = delete;
    RemoteKeyboard& operator=(RemoteKeyboard const&) = delete;

    using Done = std::function<void(std::expected<void, std::string>)>;
    // Main thread: CreateSession, SelectDevices (keyboard), Start. Fails when
    // the desktop grants no keyboard. `done` is called once.
    void open(Done done);
    // Any thread.
    bool is_open() const;

    // Any thread; blocks for the key events' answers, at most limits.chord
    // for the presses and as much for the releases. The keys go down in order
    // and up in reverse; a chord that fails on its way lets go of what it
    // pressed, the key that failed included. The portal answers before the
    // compositor has the keys: they keep their order among themselves, not
    // against keys from another source.
    std::expected<void, std::string> send(Chord chord) { return send_keys(chord_keys(chord)); }
    // Any chord, as evdev codes in the order they go down.
    std::expected<void, std::string> send_keys(std::vector<std::uint32_t> const& keys);

private:
    RemoteKeyboard(GDBusConnection* connection, std::function<void()> closed, Limits limits);

    void select_devices();
    void start_session();
    void finish(std::expected<void, std::string> outcome);
    void close_session();
    std::string session() const;
    static void on_closed(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*, gpointer data);

    GDBusConnection* m_connection;
    std::function<void()> m_closed;
    Limits m_limits;
    Done m_done;
    std::shared_ptr<PortalRequest> m_request;
    std::string m_opening; // the session being opened, main thread only
    mutable std::mutex m_mutex;
    std::string m_session; // the started session's object path, under m_mutex
    guint m_session_signals { 0 };
};


} // namespace shell::desktop::wayland
