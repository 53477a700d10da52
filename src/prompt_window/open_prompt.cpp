#include "open_prompt.hpp"

#include "late_copy.hpp"
#include "prompt_window.hpp"
#include "invocation_state.hpp"

#include <copy_paste/copy_paste.hpp>
#include <debug_logger/console.hpp>
#include <debug_logger/debug_logger.hpp>
#include <focus/focus.hpp>
#include <minimal_indicator/minimal_indicator.hpp>
#include <shell/desktop_functions.hpp>
#include <shell/text.hpp>

#include <chrono>
#include <thread>

namespace morvantix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto k_after_copy = milliseconds(50);
constexpr auto k_poll_pause = milliseconds(10);
constexpr unsigned k_last_poll = 20;
constexpr auto k_before_write_back = milliseconds(10);
// All the waiting for clipboard owners one capture may do, on top of its
// fixed pauses: an owner that never answers costs this once, not per poll.
constexpr auto k_owner_wait = milliseconds(1000);
// How long an invocation waits for the window manager to hand its window the focus
// before the next invocation may look at what is in front.
constexpr auto k_focus_wait = milliseconds(1000);

using shell::text::flag;

// The label of our window with this desktop id, if it is one of ours.
std::optional<std::string> own_window(shell::App const& app, std::int64_t id)
{
    for (auto const& label : app.window_labels()) {
        auto window = app.get_window(label);
        if (!window)
            continue;
        if (auto handle = window->native_handle(); handle && std::int64_t(*handle) == id)
            return label;
    }
    return std::nullopt;
}

struct FrontWindow {
    std::optional<std::int64_t> window;
    std::optional<std::string> ours; // the label, when it is one of our windows
};

// Step 2. The prompt window in front continues the invocation it shows: the
// window its text came from stays the one to paste into. Any other window of
// ours is no place to paste an answer: a record without a handle.
FrontWindow remember_front_window(shell::App const& app, shell::DesktopFunctions const& desktop)
{
    auto front = desktop.foreground_window();
    FrontWindow found { front ? *front : std::nullopt, std::nullopt };
    PreviousWindowInfo info { found.window };
    if (info.hwnd) {
        found.ours = own_window(app, *info.hwnd);
        if (found.ours == k_prompt_label) {
            debug_log("SHORTCUT", "Previous window kept: the prompt window is in front");
            return found;
        }
        if (found.ours) {
            debug_log("SHORTCUT", "Our window \"" + *found.ours + "\" is in front: no window to paste into");
            info.hwnd.reset();
        }
    }
    debug_log("SHORTCUT", "Previous window captured: " + describe(info));
    if (auto state = app.state<AppState>())
        state->set_previous_window(info);
    return found;
}

// The one allowance for waiting on clipboard owners during a capture.
class OwnerWait {
public:
    bool spent() const { return m_left <= Clock::duration::zero(); }

    std::expected<std::optional<std::string>, std::string> read(shell::DesktopFunctions const& desktop)
    {
        if (spent())
            return std::unexpected(std::string("no time left for the clipboard owner"));
        auto const start = Clock::now();
        auto text = desktop.read_clipboard_text(std::chrono::ceil<milliseconds>(m_left));
        m_left -= Clock::now() - start;
        return text;
    }

private:
    Clock::duration m_left { k_owner_wait };
};

void check_permission(Capture& capture)
{
    auto permission_start = Clock::now();
    capture.accessibility_ok = true; // synthesised input needs no permission here
    debug_log("ACCESSIBILITY", "Permission check: true (took " + std::to_string(elapsed_ms(permission_start)) + "ms)");
}

// A terminal without a copy key: its selection is the primary
// selection; nothing is typed into it and the clipboard is not touched.
Capture capture_primary(shell::DesktopFunctions const& desktop, std::int64_t window, std::optional<std::string> const& old_text)
{
    Capture capture { old_text.value_or("") };
    check_permission(capture);
    debug_log("CLIPBOARD", "Terminal without a copy key: reading its primary selection");
    auto selection = desktop.read_selection_text(window, k_owner_wait);
    if (selection && *selection && !(*selection)->empty()) {
        capture.text = std::move(**selection);
        capture.clipboard_changed = true;
    }
    debug_log("CLIPBOARD", "Primary selection length: " + std::to_string(capture.clipboard_changed ? capture.text.size() : 0) + " chars");
    return capture;
}

// Steps 7 to 10: the copy keystroke, the polls, the write-back. Fails only
// when the copy keystroke could not be sent. `counter_after` is the change
// counter as the capture leaves the clipboard.
std::expected<Capture, std::string> capture_selection(shell::DesktopFunctions const& desktop, shell::App const& app,
    Chord const& chord, std::optional<std::string> const& old_text, OwnerWait& owner_wait, std::uint64_t& counter_after)
{
    Capture capture;
    capture.text = old_text.value_or("");
    check_permission(capture);

    // The baseline comes before the keystroke, so a copy that lands during
    // the pause after it is still seen by the first poll.
    auto baseline = desktop.clipboard_change_count();
    auto copy_start = Clock::now();
    if (auto copied = simulate_copy(app, chord); !copied)
        return std::unexpected(copied.error());
    std::this_thread::sleep_for(k_after_copy);
    debug_log("CLIPBOARD", "simulate_copy dispatched (took " + std::to_string(elapsed_ms(copy_start)) + "ms including 50ms sleep)");

    auto poll_start = Clock::now();
    auto timed_out = [&] {
        debug_log("CLIPBOARD", "TIMEOUT after " + std::to_string(capture.poll_attempts) + " attempts ("
                + std::to_string(elapsed_ms(poll_start)) + "ms). Using old clipboard.");
        print_out("Timeout waiting for clipboard update, using old clipboard");
    };
    for (;;) {
        std::this_thread::sleep_for(k_poll_pause);
        ++capture.poll_attempts;
        if (desktop.clipboard_change_count() != baseline) {
            // An owner that took the clipboard and never answers has had its time.
            if (owner_wait.spent()) {
                debug_log("CLIPBOARD", "The clipboard owner did not answer in time");
                timed_out();
                break;
            }
            auto text = owner_wait.read(desktop);
            if (text && *text && !(*text)->empty()) {
                capture.text = std::move(**text);
                capture.clipboard_changed = true;
                debug_log("CLIPBOARD", "Clipboard changed after " + std::to_string(capture.poll_attempts) + " attempts ("
                        + std::to_string(elapsed_ms(poll_start)) + "ms). New content length: " + std::to_string(capture.text.size())
                        + " chars");
                break;
            }
        }
        if (capture.poll_attempts >= k_last_poll) {
            timed_out();
            break;
        }
    }

    // The old text goes back when the selection replaced it, and also when
    // the copy took the clipboard without giving us text (an owner that never
    // answered, or something that is not text): we own the clipboard again.
    bool const taken = desktop.clipboard_change_count() != baseline;
    bool const replaced = capture.clipboard_changed ? capture.text != old_text.value_or("") : taken;
    if (old_text && replaced) {
        std::this_thread::sleep_for(k_before_write_back);
        (void)desktop.write_clipboard_text(*old_text);
        debug_log("CLIPBOARD", "Restored original clipboard content");
    }
    counter_after = desktop.clipboard_change_count();
    return capture;
}

// The polls saw no new text: a copy that lands later still puts the old
// text back, and its selection reaches the prompt page and the last capture.
void watch_for_late_copy(shell::App const& app, std::int64_t target, std::uint64_t counter, std::optional<std::string> old_text)
{
    LateCopy::Watch watch;
    watch.target = target;
    watch.baseline = counter;
    watch.old_text = std::move(old_text);
    watch.selection = [app](std::string text) {
        if (auto state = app.state<AppState>())
            state->set_last_capture(Capture { text, true, true, 0 });
        shell::Json event = shell::Json::object();
        event["content"] = std::move(text);
        event["content_source"] = "selection";
        app.emit_to(k_prompt_label, "late-selection", std::move(event));
        debug_log("EVENT", "Emitted late-selection event to window");
    };
    late_copy().watch(app, std::move(watch));
}

// An invocation started while the prompt window is in front: no keystroke into our
// own page; the last capture's outcome stands, with the old text when it saw none.
Capture repeat_last_capture(AppState const& state, std::optional<std::string> const& old_text)
{
    Capture capture { old_text.value_or("") };
    if (auto const last = state.last_capture(); last && last->clipboard_changed) {
        capture.text = last->text;
        capture.clipboard_changed = true;
    }
    debug_log("CLIPBOARD", std::string("Prompt window in front: no copy keystroke, using the last capture (")
            + (capture.clipboard_changed ? "selection" : "no new text") + ")");
    return capture;
}

// The invocation keeps its turn until the window it showed is in front, so that the
// next invocation sees our window there and does not copy from the application
// while the focus is on its way.
void wait_for_front(shell::App const& app, shell::DesktopFunctions const& desktop)
{
    auto window = app.get_window(k_prompt_label);
    if (!window)
        return;
    auto handle = window->native_handle();
    if (!handle)
        return;
    auto const until = Clock::now() + k_focus_wait;
    while (Clock::now() < until) {
        auto front = desktop.foreground_window();
        if (front && *front && std::uint64_t(**front) == *handle)
            return;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Step 13: the window, or in minimal mode the indicator with the window left hidden.
std::expected<void, std::string> bring_up(shell::App const& app, PromptPayload const& payload)
{
    auto event = to_json(payload);
    if (payload.minimal_mode) {
        debug_log("MINIMAL", "Running in minimal mode \xe2\x80\x94 showing indicator, keeping prompt window hidden");
        if (auto shown = show_minimal_indicator(app); !shown)
            print_err("Failed to show minimal indicator: " + shown.error());
        if (app.get_window(k_prompt_label)) {
            app.emit("open_prompt", event);
            debug_log("EVENT", "Emitted open_prompt event to hidden prompt window (minimal mode)");
            return {};
        }
        auto created = create_prompt_window(app, k_prompt_page);
        if (!created)
            return std::unexpected(created.error());
        app.emit("open_prompt", event);
        return {};
    }

    if (auto window = app.get_window(k_prompt_label)) {
        debug_log("WINDOW", "Found existing prompt window");
        print_out("we found the prompt window!");
        // Placed first, then the page has the payload: it lays out its card and
        // sizes the hidden window, which maps only then, centred for that size.
        auto announce = [&] {
            app.emit("open_prompt", event);
            debug_log("EVENT", "Emitted open_prompt event to window");
        };
        if (auto shown = reconfigure_prompt_window(app, *window, announce); !shown)
            return shown;
        debug_log("WINDOW", "Window shown and focused");
        return {};
    }
    print_err("Prompt window not found, creating it");
    debug_log("WINDOW", "Prompt window not found, creating new one");
    auto created = create_prompt_window(app, k_prompt_page);
    if (!created)
        return std::unexpected(created.error());
    if (auto shown = reconfigure_prompt_window(app, *created); !shown)
        return shown;
    app.emit("open_prompt", event);
    return {};
}

} // namespace

std::expected<void, std::string> open_prompt_window(shell::App const& app, std::optional<PromptContext> const& context)
{
    auto start = Clock::now();
    shell::DesktopFunctions desktop(app);
    debug_log("SHORTCUT", "=== open_prompt_window called ===");
    debug_log("SHORTCUT", "Context: " + describe(context));

    auto state = app.state<AppState>();
    if (!state)
        return std::unexpected(std::string("Failed to access app state"));
    bool waited = false;
    auto turn = state->gate().enter(&waited);
    if (waited)
        debug_log("SHORTCUT", "Waited " + std::to_string(elapsed_ms(start)) + "ms for the invocation before this one");
    // An earlier invocation's copy that has not landed yet is this invocation's now.
    late_copy().stop();

    auto const front = remember_front_window(app, desktop);

    PromptPayload payload;
    payload.prompt_id = context ? context->prompt_id : std::string();
    payload.source = payload.prompt_id.empty() ? "manual" : "clipboard";
    debug_log("SHORTCUT", "prompt_id='" + payload.prompt_id + "', source='" + payload.source + "'");

    bool should_try_selected_text = payload.prompt_id.empty() || context->use_selected_text;
    bool include_clipboard_fallback = context && context->include_clipboard_fallback;
    debug_log("SHORTCUT", std::string("include_clipboard_fallback=") + flag(include_clipboard_fallback));
    debug_log("SHORTCUT", std::string("should_try_selected_text=") + flag(should_try_selected_text));

    OwnerWait owner_wait;
    auto read = owner_wait.read(desktop);
    std::optional<std::string> old_text = read ? *read : std::nullopt;
    debug_log("CLIPBOARD", "Old clipboard length: " + std::to_string(old_text ? old_text->size() : 0) + " chars");

    Capture capture { old_text.value_or("") };
    auto const chords = chords_for_window(desktop, front.window);
    // Where the desktop sends no keys for us, what the user copied is the text.
    bool keys_missing = false;
    if (should_try_selected_text && front.ours != k_prompt_label) {
        auto const keys = desktop.keys_state();
        keys_missing = keys == shell::KeysState::Refused || keys == shell::KeysState::Unavailable;
    }
    if (!should_try_selected_text) {
        debug_log("CLIPBOARD", "Skipping selected text capture - use_selected_text is false");
    } else if (front.ours == k_prompt_label) {
        capture = repeat_last_capture(*state, old_text);
    } else if (keys_missing) {
        debug_log("CLIPBOARD", "The desktop sends no keys: no copy keystroke, the clipboard is the text");
        state->raise_notice_once(k_notice_keys_unavailable);
        state->set_last_capture(capture);
    } else {
        if (chords.copy) {
            std::uint64_t counter = 0;
            auto captured = capture_selection(desktop, app, *chords.copy, old_text, owner_wait, counter);
            auto const keys = captured ? shell::KeysState::Direct : desktop.keys_state();
            if (keys == shell::KeysState::Refused || keys == shell::KeysState::Unavailable) {
                // The desktop asked the user, who refused: this invocation already takes what was copied.
                debug_log("CLIPBOARD", "The desktop refused the keys: " + captured.error());
                keys_missing = true;
                state->raise_notice_once(k_notice_keys_unavailable);
            } else if (!captured) {
                return std::unexpected(captured.error());
            } else {
                capture = std::move(*captured);
                if (!capture.clipboard_changed && front.window)
                    watch_for_late_copy(app, *front.window, counter, old_text);
            }
        } else {
            capture = capture_primary(desktop, *front.window, old_text);
        }
        state->set_last_capture(capture);
    }

    bool manual_without_text
        = payload.source == "manual" && !capture.clipboard_changed && !include_clipboard_fallback && !keys_missing;
    payload.content = manual_without_text ? std::string() : capture.text;
    payload.minimal_mode = context && context->minimal_mode;
    payload.content_source = payload.content.empty() ? "" : capture.clipboard_changed ? "selection" : "clipboard";

    debug_log("PAYLOAD", "Final payload: prompt_id='" + payload.prompt_id + "', source='" + payload.source
            + "', content_length=" + std::to_string(payload.content.size()) + ", clipboard_changed=" + flag(capture.clipboard_changed)
            + ", accessibility_ok=" + flag(capture.accessibility_ok) + ", poll_attempts=" + std::to_string(capture.poll_attempts)
            + ", minimal_mode=" + flag(payload.minimal_mode) + ", include_clipboard_fallback=" + flag(include_clipboard_fallback)
            + ", total_time=" + std::to_string(elapsed_ms(start)) + "ms");
    state->pending_prompt().store(payload);

    if (auto shown = bring_up(app, payload); !shown)
        return shown;
    if (!payload.minimal_mode)
        wait_for_front(app, desktop);
    debug_log("SHORTCUT", "=== open_prompt_window completed ===");
    return {};
}

void open_prompt_task(shell::App const& app, std::optional<PromptContext> context)
{
    app.spawn([app, context = std::move(context)] {
        auto opened = open_prompt_window(app, context);
        if (opened)
            return;
        // Nobody waits for this invocation's answer: the user is told on screen
        // that the shortcut did not work, rather than nothing happening.
        print_err("Failed to open the prompt window: " + opened.error());
        if (show_minimal_indicator(app))
            show_minimal_indicator_error(app);
    });
}

void open_prompt_window_command(shell::App& app, shell::Invoke& call)
{
    auto context = shell::optional_arg<PromptContext>(call, "context");
    if (!context)
        return call.responder.reject(context.error());
    auto opened = open_prompt_window(app, *context);
    if (!opened)
        return call.responder.reject(opened.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
