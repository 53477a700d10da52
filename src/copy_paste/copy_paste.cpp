#include "copy_paste.hpp"

#include <debug_logger/debug_logger.hpp>
#include <focus/focus.hpp>
#include <shell/desktop_functions.hpp>

#include <chrono>
#include <thread>

namespace morvantix {

namespace {

using Modifier = shell::InputSimulator::Modifier;

struct Keystroke {
    char const* category;
    char const* function;
    char32_t letter;
    char const* name; // "CTRL+C"
};

constexpr Keystroke k_copy { "COPY", "simulate_copy", U'c', "CTRL+C" };
constexpr Keystroke k_paste { "PASTE", "simulate_paste", U'v', "CTRL+V" };

long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::expected<void, std::string> send_keystroke(shell::App const& app, Keystroke const& keystroke)
{
    auto start = std::chrono::steady_clock::now();
    shell::DesktopFunctions desktop(app);
    std::string simulator_name(desktop.input_simulator_name());
    debug_log(keystroke.category, std::string(keystroke.function) + "() called - creating " + simulator_name + " instance");
    auto created = desktop.create_input_simulator();
    if (!created)
        return std::unexpected(created.error());
    auto& simulator = **created;
    debug_log(keystroke.category, simulator_name + " instance created (" + std::to_string(elapsed_ms(start)) + "ms)");

    debug_log(keystroke.category, "Releasing modifier keys (Alt, Control, Shift)");
    for (auto modifier : { Modifier::Alt, Modifier::Control, Modifier::Shift }) {
        if (auto released = simulator.release(modifier); !released)
            return released;
    }
    debug_log(keystroke.category, "Sleeping 50ms for modifier key releases to process");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    debug_log(keystroke.category, std::string("Simulating ") + keystroke.name + " keystroke");
    if (auto pressed = simulator.press(Modifier::Control); !pressed)
        return pressed;
    if (auto clicked = simulator.click_character(keystroke.letter); !clicked)
        return clicked;
    if (auto released = simulator.release(Modifier::Control); !released)
        return released;
    debug_log(keystroke.category,
        std::string(keystroke.name) + " simulated successfully (total: " + std::to_string(elapsed_ms(start)) + "ms)");
    return {};
}

} // namespace

std::expected<void, std::string> simulate_copy(shell::App const& app)
{
    return send_keystroke(app, k_copy);
}

std::expected<void, std::string> simulate_paste(shell::App const& app)
{
    return send_keystroke(app, k_paste);
}

void simulate_paste_command(shell::App& app, shell::Invoke& call)
{
    debug_log("PASTE", "=== simulate_paste_command called ===");
    debug_log("PASTE", "Accessibility permission: granted");
    std::expected<void, std::string> pasted;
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

} // namespace morvantix
