// The desktop around the headless program, recorded and scripted by tests:
// other applications' windows (in front, gone, refusing the focus, answering
// a copy keystroke, their class names and primary selection), the modifiers
// the user holds, whether keys can be sent at all, the triggers in force,
// the clipboard with its change counter, the keyboard input the program
// sends (every key event with its time), the monitors and the pointer.
#pragma once

#include <shell/headless/backend.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace shell::headless {

// How a scripted application answers Control+C while it is in front.
struct CopyReply {
    enum class Kind {
        Text,   // takes the clipboard with `text`
        NoText, // takes the clipboard with something that is not text
        Hang,   // takes the clipboard and never answers a read of it
        None,   // does nothing
    };
    Kind kind { Kind::None };
    std::string text;
    int delay_ms { 0 };
};

struct Monitor {
    ScreenRect bounds;
    ScreenRect work_area;
};

class DesktopStandIns : public std::enable_shared_from_this<DesktopStandIns> {
public:
    DesktopStandIns();

    // Keyboard input. A scripted failure makes the k-th action of every
    // instance (1-based: each press, release or click counts) fail.
    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator();

    // Scripted; while keys are refused or unavailable no simulator is made.
    platform::KeysState keys_state() const;
    // The triggers the desktop runs some shortcuts on instead of the ones asked for (scripted).
    platform::ShortcutTriggers shortcut_triggers() const;

    std::optional<std::int64_t> foreground_window() const;
    // Any window that is neither gone nor scripted to refuse is brought forward.
    std::expected<void, ActivationFailure> activate_window(std::int64_t window);
    // The program focused one of its own windows.
    void focus_own_window(std::int64_t window);

    std::uint64_t clipboard_change_count() const;
    // A clipboard whose owner does not answer fails the read once `wait`
    // (at most the owner's answer time, 1 s) has passed.
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) const;
    std::expected<void, std::string> write_clipboard_text(std::string text);
    std::optional<std::string> own_clipboard_text() const;
    bool clipboard_held_by(std::int64_t window) const;
    std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window) const;
    std::expected<void, std::string> write_selection_text(std::string text);
    std::vector<std::string> window_class(std::int64_t window) const;

    ScreenPoint cursor_position() const;
    // The work area of the monitor that holds the point, else of the nearest
    // one; none when no monitor is connected.
    std::optional<ScreenRect> monitor_work_area(ScreenPoint point) const;
    // The monitors' bounds, in the order they were set.
    std::vector<ScreenRect> monitor_bounds() const;

    // Control routes below "desktop" (GET "desktop" answers the whole record).
    ControlResponse control(std::string const& path, Json const& body);
    Json to_json() const;

private:
    class Simulator;
    friend class Simulator;

    struct App {
        CopyReply copy;
        std::vector<std::string> class_names;
        std::optional<std::string> primary; // its selection, while it holds the primary selection
        std::vector<Json> received; // the clipboard (primary for Shift+Insert) text at each paste, null for no text
    };

    ControlResponse control_unchecked(std::string const& path, Json const& body);
    double now_ms() const;
    // Both with m_mutex held.
    void record_key(std::string_view action, std::string_view key);
    // `owner`: the application whose copy took it; none for us or the test.
    void take_clipboard(std::optional<std::string> text, std::optional<std::int64_t> owner = std::nullopt);
    // A key typed with Control held, by the instance that holds it.
    void control_chord(char32_t character);
    // Shift+Insert: the primary selection pasted.
    void paste_primary();

    std::chrono::steady_clock::time_point m_epoch;
    mutable std::mutex m_mutex;
    std::optional<std::int64_t> m_foreground;
    std::set<std::int64_t> m_gone;
    std::set<std::int64_t> m_refusing; // exist, but never take the focus
    std::map<std::int64_t, App> m_apps;
    std::optional<std::string> m_clipboard;
    bool m_clipboard_ours { false };
    std::optional<std::int64_t> m_clipboard_owner;
    std::optional<std::string> m_primary_ours;
    std::set<std::string> m_held; // modifiers the user holds: "Alt", "Control", "Shift"
    std::atomic<std::uint64_t> m_change_count { 0 };
    bool m_clipboard_unresponsive { false }; // every read times out
    bool m_owner_hangs { false };            // until someone else takes the clipboard
    std::optional<int> m_fail_at;
    std::string m_fail_text;
    std::optional<std::string> m_create_error;
    platform::KeysState m_keys_state { platform::KeysState::Direct };
    bool m_refuse_when_asked { false };
    platform::ShortcutTriggers m_triggers;
    std::u32string m_missing_keys;
    std::vector<Monitor> m_monitors;
    ScreenPoint m_cursor;
    Json m_keys = Json::array();
    Json m_activations = Json::array();
    Json m_writes = Json::array();
};

} // namespace shell::headless
