// The desktop functions the program calls itself (keyboard input, the window
// in front, the clipboard, the pointer and monitors, window placement), as the
// running backend gives them. Callable from any thread.
#pragma once

#include <shell/app.hpp>
#include <shell/platform/backend.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

using InputSimulator = platform::InputSimulator;
using KeysState = platform::KeysState;
using ShortcutTriggers = platform::ShortcutTriggers;

class DesktopFunctions {
public:
    explicit DesktopFunctions(App const& app);

    std::string_view input_simulator_name() const;
    std::expected<std::unique_ptr<InputSimulator>, std::string> create_input_simulator() const;
    // Whether the copy and paste keys can be sent at all; blocks while the desktop is asked the first time.
    KeysState keys_state() const;
    // The shortcuts the desktop runs on another trigger than the one asked:
    // the shortcut's text to the trigger in force, "" for none, no value
    // while the desktop's shortcut service holds none of them.
    ShortcutTriggers shortcut_triggers() const;

    std::expected<std::optional<std::int64_t>, std::string> foreground_window() const;
    std::expected<void, ActivationFailure> activate_window(std::int64_t window) const;

    std::uint64_t clipboard_change_count() const;
    // The owner of the clipboard gets `wait` for the whole read; each of its
    // answers (an INCR chunk among them) gets at most the backend's own 1 s.
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(
        std::chrono::milliseconds wait = std::chrono::seconds(30)) const;
    std::expected<void, std::string> write_clipboard_text(std::string text) const;
    std::optional<std::string> own_clipboard_text() const;
    std::expected<bool, std::string> clipboard_held_by(std::int64_t window) const;
    std::expected<std::optional<std::string>, std::string> read_selection_text(
        std::int64_t window, std::chrono::milliseconds wait = std::chrono::seconds(1)) const;
    std::expected<void, std::string> write_selection_text(std::string text) const;

    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) const;

    std::expected<ScreenPoint, std::string> cursor_position() const;
    std::expected<std::optional<ScreenRect>, std::string> monitor_work_area(ScreenPoint point) const;
    std::expected<ScreenRect, std::string> window_outer_rect(std::string_view label) const;
    std::expected<void, std::string> move_window(std::string_view label, std::int32_t x, std::int32_t y) const;

private:
    platform::Backend& m_backend;
};

} // namespace shell
