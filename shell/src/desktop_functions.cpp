/*
 * Gives programs access to desktop functions by passing each call to the platform backend behind
 * the app. Arguments, results and errors go through unchanged, with no checks, caching or locking
 * added here. Platform rules therefore belong in the backend, not in this layer.
 */
#include "core.hpp"

#include <shell/desktop_functions.hpp>

namespace shell {

// The backend belongs to the core, so the core must outlive the use of this object.
DesktopFunctions::DesktopFunctions(App const& app)
    : m_backend(app.core()->backend())
{
}

std::string_view DesktopFunctions::input_simulator_name() const
{
    return m_backend.input_simulator_name();
}

std::expected<std::unique_ptr<InputSimulator>, std::string> DesktopFunctions::create_input_simulator() const
{
    return m_backend.create_input_simulator();
}

KeysState DesktopFunctions::keys_state() const
{
    return m_backend.keys_state();
}

ShortcutTriggers DesktopFunctions::shortcut_triggers() const
{
    return m_backend.shortcut_triggers();
}

// Two layers to check: the call can fail, or succeed and still hold no window.
std::expected<std::optional<std::int64_t>, std::string> DesktopFunctions::foreground_window() const
{
    return m_backend.foreground_window();
}

// The error is an ActivationFailure, not a text as in the other calls.
std::expected<void, ActivationFailure> DesktopFunctions::activate_window(std::int64_t window) const
{
    return m_backend.activate_window(window);
}

std::uint64_t DesktopFunctions::clipboard_change_count() const
{
    return m_backend.clipboard_change_count();
}

// An error and a missing text are separate outcomes, as in read_selection_text().
std::expected<std::optional<std::string>, std::string> DesktopFunctions::read_clipboard_text(
    std::chrono::milliseconds wait) const
{
    return m_backend.read_clipboard_text(wait);
}

std::expected<void, std::string> DesktopFunctions::write_clipboard_text(std::string text) const
{
    return m_backend.write_clipboard_text(std::move(text));
}

// There is no error channel here, so an empty result is all a caller can see.
std::optional<std::string> DesktopFunctions::own_clipboard_text() const
{
    return m_backend.own_clipboard_text();
}

// Testing the result itself only tells whether the query worked; the answer is the bool inside it.
std::expected<bool, std::string> DesktopFunctions::clipboard_held_by(std::int64_t window) const
{
    return m_backend.clipboard_held_by(window);
}

std::expected<std::optional<std::string>, std::string> DesktopFunctions::read_selection_text(
    std::int64_t window, std::chrono::milliseconds wait) const
{
    return m_backend.read_selection_text(window, wait);
}

std::expected<void, std::string> DesktopFunctions::write_selection_text(std::string text) const
{
    return m_backend.write_selection_text(std::move(text));
}

std::expected<std::vector<std::string>, std::string> DesktopFunctions::window_class(std::int64_t window) const
{
    return m_backend.window_class(window);
}

std::expected<ScreenPoint, std::string> DesktopFunctions::cursor_position() const
{
    return m_backend.cursor_position();
}

std::expected<std::optional<ScreenRect>, std::string> DesktopFunctions::monitor_work_area(ScreenPoint point) const
{
    return m_backend.monitor_work_area(point);
}

std::expected<ScreenRect, std::string> DesktopFunctions::window_outer_rect(std::string_view label) const
{
    return m_backend.window_outer_rect(label);
}

// The position is not clamped here; monitor_work_area() and window_outer_rect() give the figures
// for that.
std::expected<void, std::string> DesktopFunctions::move_window(std::string_view label, std::int32_t x, std::int32_t y) const
{
    return m_backend.move_window(label, x, y);
}

} // namespace shell
