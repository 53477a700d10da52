// The invocation's platform parts in an X11 session: key grabs on the root window,
// keys by XTest and the focus by EWMH on a connection of their own, and the
// clipboard (with XFixes' change counter) on a thread of its own.
#pragma once

#include "invocation_form.hpp"

#include <memory>
#include <mutex>

namespace shell::desktop {

class DesktopBackend;

namespace x11 {
class Clipboard;
class Hotkeys;
class Input;
}

class X11Invocation final : public InvocationForm {
public:
    explicit X11Invocation(DesktopBackend& backend);
    ~X11Invocation() override;
    X11Invocation(X11Invocation const&) = delete;
    X11Invocation& operator=(X11Invocation const&) = delete;

    // The clipboard's thread, from the start of the main loop until it ends.
    void start() override;
    void stop() override;

    // Opened on first use.
    platform::KeyGrabs* key_grabs() override;

    std::string_view input_simulator_name() const override { return "XTest"; }
    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator() override;
    platform::KeysState keys_state() override { return platform::KeysState::Direct; }

    std::expected<std::optional<std::int64_t>, std::string> foreground_window() override;
    std::expected<void, ActivationFailure> activate_window(std::int64_t window) override;

    std::uint64_t clipboard_change_count() const override;
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_clipboard_text(std::string text) override;
    std::optional<std::string> own_clipboard_text() override;
    std::expected<bool, std::string> clipboard_held_by(std::int64_t window) override;
    std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window,
        std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_selection_text(std::string text) override;
    void hand_off_clipboard() override;

    // WM_CLASS, on the input connection.
    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) override;

    // The X window id serves as the window's id; window managers place and raise it.
    void prepare_window(WindowRecord&, bool, bool) override { }

private:
    std::expected<std::shared_ptr<x11::Input>, std::string> input();
    std::shared_ptr<x11::Clipboard> clipboard() const;

    DesktopBackend& m_backend;
    mutable std::mutex m_mutex;
    std::shared_ptr<x11::Input> m_input;
    std::shared_ptr<x11::Clipboard> m_clipboard;
    std::unique_ptr<x11::Hotkeys> m_hotkeys; // main thread
    bool m_hotkeys_failed { false };
};

} // namespace shell::desktop
