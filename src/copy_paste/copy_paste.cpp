/*
 * Sends copy and paste keystrokes to the desktop through an input simulator, and answers the
 * page's commands for pasting and for the state of key access. Both keystrokes share one routine,
 * which lets go of the modifiers the user may be holding, types the chord and presses the held
 * ones again. Copy is given its chord by the caller; paste works it out from the previous window
 * and, for some terminals, fills the primary selection first.
 */
#include "copy_paste.hpp"

#include <debug_logger/debug_logger.hpp>
#include <focus/focus.hpp>
#include <prompt_window/invocation_state.hpp>

#include <chrono>
#include <thread>
#include <type_traits>

namespace morvantix {

namespace {

// Used only for the log lines, so that copy and paste can share `send_chord` and still be told
// apart there.
struct Operation {
    char const* category;
    char const* function;
};

constexpr Operation k_copy { "COPY", "simulate_copy" };
constexpr Operation k_paste { "PASTE", "simulate_paste" };

// Modifiers are released in the reverse of the order they were pressed: CTRL+SHIFT+V presses
// Control, then Shift, clicks `v`, and releases Shift, then Control.
std::expected<void, std::string> type_chord(shell::InputSimulator& simulator, Chord const& chord)
{
    for (auto modifier : chord.modifiers) {
        if (auto pressed = simulator.press(modifier); !pressed)
            return pressed;
    }
    auto clicked = std::visit(
        [&](auto key) {
            // The lambda takes the key by value, so its type is exactly `char32_t` for a
            // character; with a reference the comparison would fail. The choice is made at compile
            // time because each alternative has its own simulator call.
            if constexpr (std::is_same_v<decltype(key), char32_t>)
                return simulator.click_character(key);
            else
                return simulator.click_key(key);
        },
        chord.key);
    if (!clicked)
        return clicked;
    for (auto modifier = chord.modifiers.rbegin(); modifier != chord.modifiers.rend(); ++modifier) {
        if (auto released = simulator.release(*modifier); !released)
            return released;
    }
    return {};
}

// The pause comes before the releases, and the chord and the modifiers the
// user still holds follow them at once: while the held keys count as let go,
// a tap of the shortcut's key would type its letter into the document.
std::expected<void, std::string> send_chord(shell::App const& app, Operation const& operation, Chord const& chord)
{
    auto start = std::chrono::steady_clock::now();
    shell::DesktopFunctions desktop(app);
    std::string simulator_name(desktop.input_simulator_name());
    debug_log(operation.category, std::string(operation.function) + "() called - creating " + simulator_name + " instance");
    auto created = desktop.create_input_simulator();
    if (!created)
        return std::unexpected(created.error());
    // `created` owns the simulator and has to outlive this reference.
    auto& simulator = **created;
    debug_log(operation.category, simulator_name + " instance created (" + std::to_string(elapsed_ms(start)) + "ms)");

    debug_log(operation.category, "Sleeping 50ms for modifier key releases to process");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    debug_log(operation.category, "Releasing modifier keys (Alt, Control, Shift)");
    std::expected<void, std::string> sent;
    // A modifier still held from the user's shortcut would join the chord: with Alt down, CTRL+V
    // would arrive as CTRL+ALT+V. The first failed release ends the loop and the chord is not
    // typed.
    for (auto modifier : { Modifier::Alt, Modifier::Control, Modifier::Shift }) {
        if (sent = simulator.release(modifier); !sent)
            break;
    }
    if (sent) {
        debug_log(operation.category, std::string("Simulating ") + std::string(chord.name) + " keystroke");
        sent = type_chord(simulator, chord);
    }
    // Also after a failure: the user's fingers are still on those keys.
    auto held_again = simulator.press_held_modifiers();
    // When both the chord and the pressing again failed, the chord's error is the one returned, as
    // it came first.
    if (!sent)
        return sent;
    if (!held_again)
        return held_again;
    debug_log(operation.category,
        std::string(chord.name) + " simulated successfully (total: " + std::to_string(elapsed_ms(start)) + "ms)");
    return {};
}

} // namespace

// `Chords::copy` can be empty, so the caller has to check it before it has a chord to pass here.
std::expected<void, std::string> simulate_copy(shell::App const& app, Chord const& chord)
{
    return send_chord(app, k_copy, chord);
}

std::expected<void, std::string> simulate_paste(shell::App const& app)
{
    shell::DesktopFunctions desktop(app);
    auto state = app.state<AppState>();
    // Without app state or a remembered window this gives the ordinary CTRL+V chord.
    auto const chords = chords_for_window(desktop, state ? state->previous_window().hwnd : std::nullopt);
    if (chords.paste_from == Selection::Primary) {
        // The answer the page put on the clipboard is what Shift+Insert pastes there.
        auto text = desktop.own_clipboard_text();
        // Text the program itself put on the clipboard needs no read from the desktop. Otherwise
        // the clipboard is read; a failed read and a clipboard without text both leave `text`
        // empty.
        if (!text) {
            auto read = desktop.read_clipboard_text(std::chrono::seconds(1));
            if (read && *read)
                text = std::move(*read);
        }
        if (text) {
            // This must come before the keystroke, since the terminal takes the primary selection
            // when Shift+Insert arrives. If the write fails, no key is sent, so an older selection
            // is not pasted in place of the answer.
            if (auto written = desktop.write_selection_text(std::move(*text)); !written)
                return written;
        }
    }
    return send_chord(app, k_paste, chords.paste);
}

void simulate_paste_command(shell::App& app, shell::Invoke& call)
{
    debug_log("PASTE", "=== simulate_paste_command called ===");
    debug_log("PASTE", "Accessibility permission: granted");
    std::expected<void, std::string> pasted;
    // Keys go to whichever window has the focus, so once the paste target is lost nothing is typed
    // and the page gets an error instead.
    if (auto state = app.state<AppState>(); state && state->paste_target_lost())
        pasted = std::unexpected(std::string(k_no_previous_window));
    else
        pasted = simulate_paste(app);
    if (!pasted) {
        debug_log("PASTE", "ERROR: simulate_paste failed: " + pasted.error());
        return call.responder.reject(pasted.error());
    }
    debug_log("PASTE", "=== simulate_paste_command completed ===");
    call.responder.resolve(nullptr);
}

// The page receives these exact strings, so renaming one here changes what it has to compare with.
// `Unavailable` leaves the switch and shares the final answer with any value that has no case.
void get_keys_state(shell::App& app, shell::Invoke& call)
{
    switch (shell::DesktopFunctions(app).keys_state()) {
    case shell::KeysState::Direct:
        return call.responder.resolve("direct");
    case shell::KeysState::DesktopGrant:
        return call.responder.resolve("desktop-grant");
    case shell::KeysState::Refused:
        return call.responder.resolve("refused");
    case shell::KeysState::Unavailable:
        break;
    }
    call.responder.resolve("unavailable");
}

} // namespace morvantix
