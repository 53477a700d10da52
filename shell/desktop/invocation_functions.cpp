// The backend's invocation functions: each is its session's form's (invocation_form.hpp).
#include "desktop_backend.hpp"
#include "invocation_form.hpp"
#include "secret_store.hpp"

namespace shell::desktop {

namespace {

// Error text for calls made while m_invocation is unset. The functions that return std::expected
// give it as their error; those with no error channel answer a neutral value instead, such as
// "none", Unavailable, an empty optional or 0.
std::string const k_no_toolkit = "the desktop is not open yet";

} // namespace

std::string_view DesktopBackend::input_simulator_name() const
{
    return m_invocation ? m_invocation->input_simulator_name() : "none";
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> DesktopBackend::create_input_simulator()
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->create_input_simulator();
}

platform::KeysState DesktopBackend::keys_state()
{
    return m_invocation ? m_invocation->keys_state() : platform::KeysState::Unavailable;
}

std::expected<std::optional<std::int64_t>, std::string> DesktopBackend::foreground_window()
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->foreground_window();
}

std::expected<void, ActivationFailure> DesktopBackend::activate_window(std::int64_t window)
{
    // The error type here is ActivationFailure, not a string, so the missing form is reported as
    // kind Refused with the same text.
    if (!m_invocation)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, k_no_toolkit });
    return m_invocation->activate_window(window);
}

platform::CredentialStore* DesktopBackend::credential_store()
{
    // Unlike its neighbours this needs no invocation form. The lock keeps two threads making their
    // first call together from each creating a store; it is released on return, so it doesn't
    // cover use of the store. The backend keeps ownership of the pointer.
    std::lock_guard lock(m_x11_mutex);
    if (!m_credentials)
        m_credentials = std::make_unique<SecretStore>();
    return m_credentials.get();
}

platform::KeyGrabs* DesktopBackend::key_grabs()
{
    // The thread is tested first, so a call from another thread returns before m_invocation is
    // read. Null can therefore mean the wrong thread, no form yet, or a session without key grabs.
    if (!is_main_thread() || !m_invocation)
        return nullptr;
    return m_invocation->key_grabs();
}

platform::ShortcutTriggers DesktopBackend::shortcut_triggers()
{
    if (!m_invocation)
        return {};
    // The form answers triggers_in_force only on the main thread, so the question is taken there
    // through on_main. If that fails, the error is dropped and the caller gets the same empty
    // value as when no form exists.
    auto triggers = on_main([this]() -> std::expected<platform::ShortcutTriggers, std::string> {
        return m_invocation->triggers_in_force();
    });
    return triggers ? *triggers : platform::ShortcutTriggers {};
}

std::uint64_t DesktopBackend::clipboard_change_count() const
{
    return m_invocation ? m_invocation->clipboard_change_count() : 0;
}

std::expected<std::optional<std::string>, std::string> DesktopBackend::read_clipboard_text(std::chrono::milliseconds wait)
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->read_clipboard_text(wait);
}

std::expected<void, std::string> DesktopBackend::write_clipboard_text(std::string text)
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->write_clipboard_text(std::move(text));
}

std::optional<std::string> DesktopBackend::own_clipboard_text()
{
    return m_invocation ? m_invocation->own_clipboard_text() : std::nullopt;
}

std::expected<bool, std::string> DesktopBackend::clipboard_held_by(std::int64_t window)
{
    // An error rather than false, so that "cannot tell yet" is not taken for "another window holds
    // it".
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->clipboard_held_by(window);
}

std::expected<std::optional<std::string>, std::string> DesktopBackend::read_selection_text(std::int64_t window,
    std::chrono::milliseconds wait)
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->read_selection_text(window, wait);
}

std::expected<void, std::string> DesktopBackend::write_selection_text(std::string text)
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->write_selection_text(std::move(text));
}

std::expected<std::vector<std::string>, std::string> DesktopBackend::window_class(std::int64_t window)
{
    if (!m_invocation)
        return std::unexpected(k_no_toolkit);
    return m_invocation->window_class(window);
}

void DesktopBackend::hand_off_clipboard()
{
    // Without a form this does nothing, and the caller gets no sign of it.
    if (m_invocation)
        m_invocation->hand_off_clipboard();
}

} // namespace shell::desktop
