/*
 * Passes calls for synthesised keys, focus, shortcuts and the clipboard on to X11 objects made at
 * different times: input and shortcuts on first use, the clipboard by start(). input() and
 * clipboard() hand out a shared_ptr copied under m_mutex, and the forwarded call runs on that copy
 * with the mutex free. A slow request therefore does not block other callers here, and the
 * clipboard outlives a stop() that runs meanwhile. The shortcuts are outside that mutex and belong
 * to the main thread.
 */
#include "x11_invocation.hpp"

#include "desktop_backend.hpp"
#include "x11_clipboard.hpp"
#include "x11_hotkeys.hpp"
#include "x11_input.hpp"

#include <cstdio>

namespace shell::desktop {

X11Invocation::X11Invocation(DesktopBackend& backend)
    : m_backend(backend)
{
}

X11Invocation::~X11Invocation()
{
    // The press observer holds `this` and reaches into the backend, so the shortcuts go while both
    // are still usable.
    m_hotkeys.reset();
    // Harmless after an earlier stop(): the swap then yields an empty pointer.
    stop();
}

std::expected<std::shared_ptr<x11::Input>, std::string> X11Invocation::input()
{
    // Held while opening too, so two threads arriving first share one connection. A failure leaves
    // m_input empty and the next call tries again.
    std::lock_guard lock(m_mutex);
    if (!m_input) {
        auto opened = x11::Input::open();
        if (!opened)
            return std::unexpected(opened.error());
        m_input = std::move(*opened);
    }
    return m_input;
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> X11Invocation::create_input_simulator()
{
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    // The simulator holds its own share of the X connection, so it may outlive this object.
    return (*connection)->simulator();
}

std::expected<std::optional<std::int64_t>, std::string> X11Invocation::foreground_window()
{
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    // An empty optional is a success: no window manager runs, or it names no living window.
    return (*connection)->foreground_window();
}

std::expected<void, ActivationFailure> X11Invocation::activate_window(std::int64_t window)
{
    auto connection = input();
    // Without a connection nothing says the window is gone.
    if (!connection)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, connection.error() });
    // May block for about half a second while the focus is awaited. The time goes into the
    // activation request, where a window manager can use it to judge whether the request is stale.
    return (*connection)->activate_window(window, m_backend.user_time());
}

platform::KeyGrabs* X11Invocation::key_grabs()
{
    // Unlike input(), a failure is remembered: it is reported once, and later calls return null
    // without another try.
    if (!m_hotkeys && !m_hotkeys_failed) {
        auto opened = x11::Hotkeys::open();
        if (!opened) {
            m_hotkeys_failed = true;
            std::fprintf(stderr, "desktop backend: no global shortcuts: %s\n", opened.error().c_str());
            return nullptr;
        }
        m_hotkeys = std::move(*opened);
        m_hotkeys->set_press_observer([this](std::uint32_t time) { m_backend.note_user_time(time); });
    }
    return m_hotkeys.get();
}

void X11Invocation::start()
{
    // Started before the lock is taken, so callers of clipboard() do not wait for it. On failure
    // m_clipboard stays empty and reads and writes return an error.
    auto started = x11::Clipboard::start();
    if (!started) {
        std::fprintf(stderr, "desktop backend: no clipboard: %s\n", started.error().c_str());
        return;
    }
    std::lock_guard lock(m_mutex);
    m_clipboard = std::move(*started);
}

void X11Invocation::stop()
{
    std::shared_ptr<x11::Clipboard> clipboard;
    {
        std::lock_guard lock(m_mutex);
        // Only the swap is locked; the release, which may take time, happens outside. If another
        // thread is still inside a call, its copy is the last one and the clipboard ends there.
        clipboard.swap(m_clipboard);
    }
    // The last holder hands our text to the clipboard manager and ends the thread.
    clipboard.reset();
}

std::shared_ptr<x11::Clipboard> X11Invocation::clipboard() const
{
    std::lock_guard lock(m_mutex);
    return m_clipboard;
}

std::uint64_t X11Invocation::clipboard_change_count() const
{
    auto clipboard = this->clipboard();
    // Without a clipboard the count stays 0, so comparing two counts shows no change.
    return clipboard ? clipboard->change_count() : 0;
}

std::expected<std::optional<std::string>, std::string> X11Invocation::read_clipboard_text(std::chrono::milliseconds wait)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->read_text(wait);
}

std::expected<void, std::string> X11Invocation::write_clipboard_text(std::string text)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->write_text(std::move(text));
}

std::optional<std::string> X11Invocation::own_clipboard_text()
{
    auto clipboard = this->clipboard();
    return clipboard ? clipboard->own_text() : std::nullopt;
}

std::expected<bool, std::string> X11Invocation::clipboard_held_by(std::int64_t window)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->held_by((unsigned long)window);
}

std::expected<std::optional<std::string>, std::string> X11Invocation::read_selection_text(std::int64_t window,
    std::chrono::milliseconds wait)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->read_primary_of((unsigned long)window, wait);
}

std::expected<void, std::string> X11Invocation::write_selection_text(std::string text)
{
    auto clipboard = this->clipboard();
    if (!clipboard)
        return std::unexpected(std::string("the clipboard is not available"));
    return clipboard->write_primary(std::move(text));
}

std::expected<std::vector<std::string>, std::string> X11Invocation::window_class(std::int64_t window)
{
    auto connection = input();
    if (!connection)
        return std::unexpected(connection.error());
    // A window without a class, or an id of 0 or less, gives an empty list, not an error.
    return (*connection)->window_class(window);
}

void X11Invocation::hand_off_clipboard()
{
    // The clipboard's own thread serves the manager, so the main thread may wait here.
    if (auto clipboard = this->clipboard())
        clipboard->hand_off();
}

} // namespace shell::desktop
