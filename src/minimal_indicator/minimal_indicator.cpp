#include "minimal_indicator.hpp"

#include <debug_logger/console.hpp>

#include <chrono>
#include <thread>

namespace morvantix {

namespace {

constexpr auto k_error_face_time = std::chrono::seconds(2);

std::uint64_t shows_so_far(shell::App const& app)
{
    auto shows = app.state<IndicatorShows>();
    return shows ? shows->current() : 0;
}

void answer(shell::Invoke& call, std::expected<void, std::string> const& result)
{
    if (!result)
        return call.responder.reject(result.error());
    call.responder.resolve(nullptr);
}

} // namespace

shell::WindowDefinition minimal_indicator_definition()
{
    shell::WindowDefinition definition;
    definition.label = std::string(k_indicator_label);
    definition.url = "minimal-indicator.html";
    definition.title = "";
    definition.width = 200;
    definition.height = 72;
    definition.resizable = false;
    definition.visible = false;
    definition.transparent = true;
    definition.decorations = false;
    definition.always_on_top = true;
    definition.skip_taskbar = true;
    // It must never take the focus from the window the result is pasted into.
    definition.focus = false;
    return definition;
}

std::expected<shell::Window, std::string> create_minimal_indicator_window(shell::App const& app)
{
    auto window = app.create_window(minimal_indicator_definition());
    if (!window)
        return std::unexpected(window.error());
    if (auto hidden = window->hide(); !hidden)
        print_err("Failed to hide minimal indicator after creation: " + hidden.error());
    return window;
}

std::expected<void, std::string> show_minimal_indicator(shell::App const& app)
{
    auto window = app.get_window(k_indicator_label);
    if (!window)
        return {};
    if (auto shown = window->show(); !shown)
        return shown;
    if (auto shows = app.state<IndicatorShows>())
        shows->count_show();
    app.emit("minimal-reset");
    return {};
}

std::expected<void, std::string> hide_minimal_indicator(shell::App const& app)
{
    auto window = app.get_window(k_indicator_label);
    if (!window)
        return {};
    return window->hide();
}

void show_minimal_indicator_error(shell::App const& app)
{
    if (!app.get_window(k_indicator_label))
        return;
    app.emit("minimal-error");
    auto shown_before = shows_so_far(app);
    app.spawn([app, shown_before] {
        std::this_thread::sleep_for(k_error_face_time);
        if (shows_so_far(app) != shown_before)
            return;
        if (auto window = app.get_window(k_indicator_label))
            (void)window->hide();
    });
}

void cancel_minimal_mode(shell::App const& app)
{
    if (auto window = app.get_window(k_indicator_label))
        (void)window->hide();
    if (app.get_window("prompt"))
        app.emit("cancel-minimal");
}

void show_minimal_indicator_command(shell::App& app, shell::Invoke& call)
{
    answer(call, show_minimal_indicator(app));
}

void hide_minimal_indicator_command(shell::App& app, shell::Invoke& call)
{
    answer(call, hide_minimal_indicator(app));
}

void show_minimal_indicator_error_command(shell::App& app, shell::Invoke& call)
{
    show_minimal_indicator_error(app);
    call.responder.resolve(nullptr);
}

void cancel_minimal_mode_command(shell::App& app, shell::Invoke& call)
{
    cancel_minimal_mode(app);
    call.responder.resolve(nullptr);
}

} // namespace morvantix
