/*
 * Builds the prompt window hidden, moves it to the middle of the pointer's monitor, and shows or
 * rebuilds it. Creation and each later showing go through the same styling step, so the position
 * follows the pointer as it is at that moment. Both print a styling failure and carry on with the
 * window wherever it is. A restart destroys the window before creating the next one, because both
 * use the same label. No window is stored here: it is passed in or looked up through the app.
 */
#include "prompt_window.hpp"

#include <debug_logger/console.hpp>
#include <shell/desktop_functions.hpp>

#include <chrono>
#include <thread>

namespace morvantix {

shell::WindowDefinition prompt_window_definition(std::string_view page)
{
    shell::WindowDefinition definition;
    definition.label = std::string(k_prompt_label);
    definition.url = std::string(page);
    definition.title = "Prompt";
    definition.width = 700;
    definition.height = 62;
    definition.min_width = 650;
    definition.min_height = 62;
    definition.resizable = false;
    // Invisible from the start, so the window can be styled and placed before anyone sees it;
    // reconfigure_prompt_window shows it.
    definition.visible = false;
    definition.transparent = true;
    definition.decorations = false;
    definition.always_on_top = true;
    definition.center = true;
    definition.skip_taskbar = false;
    return definition;
}

WindowPosition centred_position(shell::ScreenRect const& work_area, shell::ScreenRect const& window)
{
    // Unsigned wrap-around, then back to signed: 32-bit arithmetic without
    // undefined overflow on absurd rectangles.
    auto sub = [](std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); };
    auto add = [](std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); };
    // The division comes after the cast back to signed, so a negative margin stays negative: 700
    // in an area 650 wide gives -50 / 2 = -25. Adding the area's own edge last handles monitors
    // off the origin: for an area from -1920 to 0 and a width of 700, x = -1920 + 1220 / 2 =
    // -1310.
    auto x = add(work_area.left, sub(sub(work_area.right, work_area.left), sub(window.right, window.left)) / 2);
    auto y = add(work_area.top, sub(sub(work_area.bottom, work_area.top), sub(window.bottom, window.top)) / 2);
    return WindowPosition { x, y };
}

std::expected<void, std::string> apply_prompt_window_style(shell::App const& app, shell::Window const& window)
{
    if (auto undecorated = window.set_decorations(false); !undecorated)
        return std::unexpected("Failed to disable window decorations: " + undecorated.error());
    // The handle is not used further; a window that has none ends the styling before the desktop
    // is asked anything.
    if (auto handle = window.native_handle(); !handle)
        return std::unexpected(handle.error());

    shell::DesktopFunctions desktop(app);
    auto cursor = desktop.cursor_position();
    if (!cursor)
        return std::unexpected("Failed to get cursor position: " + cursor.error());
    auto work_area = desktop.monitor_work_area(*cursor);
    if (!work_area)
        return std::unexpected("Failed to get monitor info: " + work_area.error());
    // The query can succeed and still name no monitor, so the inner optional is tested before
    // `**work_area` reads it.
    if (!*work_area)
        return std::unexpected(std::string("Failed to get monitor from cursor position"));
    // Measured after the decorations are turned off, since the centring works with the outer size.
    auto rect = desktop.window_outer_rect(window.label());
    if (!rect)
        return std::unexpected("Failed to get window rect: " + rect.error());
    auto position = centred_position(**work_area, *rect);
    if (auto moved = desktop.move_window(window.label(), position.x, position.y); !moved)
        return std::unexpected("Failed to set window position: " + moved.error());
    return {};
}

std::expected<shell::Window, std::string> create_prompt_window(shell::App const& app, std::string_view page)
{
    // The translucent backdrop comes with the definition: the desktop backend
    // gives a transparent window its tint where a compositor runs.
    auto window = app.create_window(prompt_window_definition(page));
    if (!window)
        return std::unexpected(window.error());
    // The window exists by now, so an error answer would deny the caller a window that can still
    // be used.
    if (auto styled = apply_prompt_window_style(app, *window); !styled)
        print_err("Failed to configure prompt window for Linux: " + styled.error());
    if (auto hidden = window->hide(); !hidden)
        print_err("Failed to hide prompt window after creation: " + hidden.error());
    return window;
}

std::expected<void, std::string> reconfigure_prompt_window(
    shell::App const& app, shell::Window const& window, std::function<void()> const& before_show)
{
    if (auto styled = apply_prompt_window_style(app, window); !styled)
        print_err("Failed to configure prompt window for Linux: " + styled.error());
    // The default argument is an empty function, and calling one throws std::bad_function_call.
    if (before_show)
        before_show();
    // Unlike styling, showing is essential: its failure is returned and the focus is not
    // attempted.
    if (auto shown = window.show(); !shown)
        return shown;
    return window.set_focus();
}

std::expected<void, std::string> restart_prompt_window(shell::App const& app)
{
    if (auto existing = app.get_window(k_prompt_label)) {
        print_out("Destroying existing prompt window for restart");
        // A failed destroy ends the restart, so no second window is created under a label still in
        // use.
        if (auto destroyed = existing->destroy(); !destroyed)
            return destroyed;
    }
    // Blocks the calling thread, even when there was no window to destroy.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    print_out("Recreating prompt window");
    auto created = create_prompt_window(app, k_prompt_page);
    if (!created)
        return std::unexpected(created.error());
    return {};
}

void restart_prompt_window_command(shell::App& app, shell::Invoke& call)
{
    auto restarted = restart_prompt_window(app);
    if (!restarted)
        return call.responder.reject(restarted.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
