// The backend's keyboard and focus functions on their X connection.
#include "desktop_backend.hpp"
#include "secret_store.hpp"
#include "x11_clipboard.hpp"
#include "x11_hotkeys.hpp"
#include "x11_input.hpp"
#include "wayland_road.hpp"

#include <cstdio>

namespace shell::desktop {

// Opens the X input connection at the first call that needs it and shares it afterwards. The lock
// covers both the check and the open, so two threads can't each open one. A failed open is not
// remembered: the error goes to this caller and the next call tries again.
std::expected<std::shared_ptr<x11::Input>, std::string> DesktopBackend::input()
{
    std::lock_guard lock(m_x11_mutex);
    if (!m_input) {
        auto opened = x11::Input::open();
        if (!opened)
            return std::unexpected(opened.error());
        m_input = std::move(*opened);
    }
    // The caller's shared pointer keeps the connection alive after the lock is released.
    return m_input;
}

std::string_view DesktopBackend::input_simulator_name() const
{
    return m_wayland ? "RemoteDesktop portal" : "XTest";
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> DesktopBackend::create_input_simulator()
{
    // Tested before input(), so that on Wayland this call opens no X connection.
    if (m_wayland)
        return m_wayland->create_input_simulator();
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    return (*connection)->simulator();
}

std::expected<std::optional<std::int64_t>, std::string> DesktopBackend::foreground_window()
{
    if (m_wayland)
        return m_wayland->foreground_window();
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    return (*connection)->foreground_window();
}

std::expected<void, ActivationFailure> DesktopBackend::activate_window(std::int64_t window)
{
    if (m_wayland)
        return m_wayland->activate_window(window);
    auto connection = input();
    // Without a connection nothing says the window is gone.
    if (!connection)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, connection.error() });
    return (*connection)->activate_window(window, user_time());
}

// Created at the first call, under the lock so that two threads can't both make one. The backend
// keeps ownership; callers must not delete the pointer.
platform::CredentialStore* DesktopBackend::credential_store()
{
    std::lock_guard lock(m_x11_mutex);
    if (!m_credentials)
        m_credentials = std::make_unique<SecretStore>();
    return m_credentials.get();
}

// Null on threads other than the main one, since the grabs and their listeners belong to the main
// loop.
platform::KeyGrabs* DesktopBackend::key_grabs()
{
    if (!is_main_thread())
        return nullptr;
    if (m_wayland)
        return m_wayland->key_grabs();
    // Unlike in input(), a failure is remembered: the message is printed once and later calls fall
    // through to the null m_hotkeys.
    if (!m_hotkeys && !m_hotkeys_failed) {
        auto opened = x11::Hotkeys::open();
        if (!opened) {
            m_hotkeys_failed = true;
            std::fprintf(stderr, "desktop backend: no global shortcuts: %s\n", opened.error().c_str());
            return nullptr;
        }
        m_hotkeys = std::move(*opened);
        // The observer captures this backend, so m_hotkeys must not deliver a press once the
        // backend is gone.
        m_hotkeys->set_press_observer([this](std::uint32_t time) { note_user_time(time); });
    }
    return m_hotkeys.get();
}

// Started before the lock is taken, so that other users of m_x11_mutex don't wait for it. After a
// failure m_clipboard stays as it was, and while it is empty reads and writes answer with an
// error.
void DesktopBackend::start_clipboard()
{
    auto started = x11::Clipboard::start();
    if (!started) {
        std::fprintf(stderr, "desktop backend: no clipboard: %s\n", started.error().c_str());
        return;
    }
    std::lock_guard lock(m_x11_mutex);
    m_clipboard = std::move(*started);
}

void DesktopBackend::stop_clipboard()
{
    std::shared_ptr<x11::Clipboard> clipboard;
    {
        std::lock_guard lock(m_x11_mutex);
        // Only the swap needs the lock. The release comes after it, because the destructor may
        // wait for the clipboard manager (up to hand_off_ms) and would hold up everyone who needs
        // the mutex.
        clipboard.swap(m_clipboard);
    }
    // The last holder hands our text to the clipboard manager and ends the thread.
    clipboard.reset();
}

// Hands out a copy of the shared pointer, so a call already under way keeps its clipboard when
// stop_clipboard() empties the member.
std::shared_ptr<x11::Clipboard> DesktopBackend::clipboard() const
{
    std::lock_guard lock(m_x11_mutex);
    return m_clipboard;
}

std::uint64_t DesktopBackend::clipboard_change_count() const
{
    if (m_wayland)
        return m_wayland->clipboard_change_count();
    auto clipboard = this->clipboard();
    // Without a clipboard the count stays at 0, so a caller that compares counts sees no change.
    return clipboard ? clipboard->change_count() : 0;
}

std::expected<std::optional<std::string>, std::string> DesktopBackend::read_clipboard_text(std::chrono::milliseconds wait)
{
    if (m_wayland)
        return m_wayland->read_clipboard_text(wait);
    // clipboard() has let go of m_x11_mutex by the time the read starts, so a slow owner doesn't
    // block input() or stop_clipboard()'s swap.
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->read_text(wait);
}

std::expected<void, std::string> DesktopBackend::write_clipboard_text(std::string text)
{
    if (m_wayland)
        return m_wayland->write_clipboard_text(std::move(text));
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->write_text(std::move(text));
}

std::optional<std::string> DesktopBackend::own_clipboard_text()
{
    auto clipboard = this->clipboard();
    // None stands both for another owner and for no clipboard at all.
    return clipboard ? clipboard->own_text() : std::nullopt;
}

std::expected<bool, std::string> DesktopBackend::clipboard_held_by(std::int64_t window)
{
    auto clipboard = this->clipboard();
    // A missing clipboard is an error, not false: false would claim that the window's program
    // doesn't own the selection.
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->held_by((unsigned long)window);
}

std::expected<std::optional<std::string>, std::string> DesktopBackend::read_selection_text(std::int64_t window,
    std::chrono::milliseconds wait)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    // The window id is an X resource id carried in 64 bits. Text comes back only while that
    // window's program owns PRIMARY; otherwise the answer is none, which is not an error.
    return clipboard->read_primary_of((unsigned long)window, wait);
}

std::expected<void, std::string> DesktopBackend::write_selection_text(std::string text)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->write_primary(std::move(text));
}

std::expected<std::vector<std::string>, std::string> DesktopBackend::window_class(std::int64_t window)
{
    // Refused before input(), so no X connection is opened for a question it could not answer.
    if (m_wayland)
        return std::unexpected(std::string("another program's window is not ours to see on Wayland"));
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    return (*connection)->window_class(window);
}

void DesktopBackend::hand_off_clipboard()
{
    // The clipboard's own thread serves the manager, so the main thread may wait here.
    if (auto clipboard = this->clipboard())
        clipboard->hand_off();
}

} // namespace shell::desktop
