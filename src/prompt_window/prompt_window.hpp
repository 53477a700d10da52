// The prompt window "prompt": built hidden from its fixed definition, placed
// at the centre of the work area of the monitor under the pointer, shown on
// each invocation, rebuilt on request.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>
#include <shell/window.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace morvantix {

inline constexpr std::string_view k_prompt_label = "prompt";
inline constexpr std::string_view k_prompt_page = "prompt.html";

shell::WindowDefinition prompt_window_definition(std::string_view page);

struct WindowPosition {
    std::int32_t x { 0 };
    std::int32_t y { 0 };

    bool operator==(WindowPosition const&) const = default;
};

// The top-left corner that centres `window` in `work_area`, in 32-bit
// arithmetic, each half rounded toward zero: a window larger than the area
// sticks out by half the excess on both sides.
WindowPosition centred_position(shell::ScreenRect const& work_area, shell::ScreenRect const& window);

// Builds the window and styles it; styling and hiding failures are printed
// and the window is still answered.
std::expected<shell::Window, std::string> create_prompt_window(shell::App const& app, std::string_view page);
// No decorations, then centred on the pointer's monitor; the first failure ends it.
std::expected<void, std::string> apply_prompt_window_style(shell::App const& app, shell::Window const& window);
// Styles (a failure only printed), runs `before_show`, then shows and focuses.
// The page told of its payload in `before_show` lays out its card and sizes
// the window while it is hidden: a hidden window centred in its work area
// stays centred there, so it is shown centred for the card's size.
std::expected<void, std::string> reconfigure_prompt_window(
    shell::App const& app, shell::Window const& window, std::function<void()> const& before_show = {});
// Destroys the window when it exists, waits 100 ms and builds it hidden again.
std::expected<void, std::string> restart_prompt_window(shell::App const& app);

// Command `restart_prompt_window`, no arguments.
void restart_prompt_window_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
