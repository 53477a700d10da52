/*
 * Creates, places, shows and hides the indicator window, and tells its page which face to show
 * through events. The show and notice paths count each successful show in the managed
 * IndicatorShows; a delayed hide compares that count before and after its wait, so it only closes
 * the showing it was started for. The command functions at the end call the plain functions and
 * turn their outcome into a reply. A missing indicator window counts as success throughout.
 */
#include "minimal_indicator.hpp"

#include <i18n/i18n.hpp>
#include <debug_logger/console.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace morvantix {

namespace {

constexpr auto k_error_face_time = std::chrono::seconds(2);
constexpr auto k_notice_face_time = std::chrono::seconds(3);
constexpr std::int64_t k_pointer_gap = 24;

// Without the managed state this is 0 on both reads of a delayed hide, which then goes ahead
// regardless of newer shows.
std::uint64_t shows_so_far(shell::App const& app)
{
    auto shows = app.state<IndicatorShows>();
    return shows ? shows->current() : 0;
}

// Unless the indicator was shown again meanwhile.
void hide_later(shell::App const& app, std::chrono::milliseconds after)
{
    // Read before the task is spawned, so a show during the wait changes the count: with 4 here
    // and a new show making it 5, the task leaves the window alone.
    auto shown_before = shows_so_far(app);
    app.spawn([app, shown_before, after] {
        std::this_thread::sleep_for(after);
        if (shows_so_far(app) != shown_before)
            return;
        // Looked up again after the wait, since the window may have gone by then.
        if (auto window = app.get_window(k_indicator_label))
            (void)window->hide();
    });
}

std::expected<void, std::string> place_by_pointer(shell::App const& app)
{
    shell::DesktopFunctions desktop(app);
    auto pointer = desktop.cursor_position();
    if (!pointer)
        return std::unexpected(pointer.error());
    auto area = desktop.monitor_work_area(*pointer);
    if (!area)
        return std::unexpected(area.error());
    // Two layers: the check above catches a failed read, this one a successful read that found no
    // monitor.
    if (!*area)
        return std::unexpected(std::string("no monitor under the pointer"));
    auto rect = desktop.window_outer_rect(k_indicator_label);
    if (!rect)
        return std::unexpected(rect.error());
    auto position = indicator_position(**area, *rect, *pointer);
    return desktop.move_window(k_indicator_label, position.x, position.y);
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
    // Starts hidden, so that the first show can move it to the pointer before it appears.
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
    // A failed hide is only printed; the caller still gets the window.
    if (auto hidden = window->hide(); !hidden)
        print_err("Failed to hide minimal indicator after creation: " + hidden.error());
    return window;
}

// With a work area of 0,0 to 1920,1040, a 200 by 72 window and the pointer at 1900,1000, x starts
// at 1800 and is held to 1720; y starts at 1024, would end at 1096, and so flips to 904.
shell::ScreenPoint indicator_position(shell::ScreenRect const& work_area, shell::ScreenRect const& window, shell::ScreenPoint pointer)
{
    // In 64 bits: the rectangles come from the display and may lie anywhere.
    std::int64_t const width = std::int64_t(window.right) - window.left;
    std::int64_t const height = std::int64_t(window.bottom) - window.top;
    // The inner max covers a window larger than the work area, where high falls below low: the
    // result is then low, keeping the left or top edge in view.
    auto within = [](std::int64_t value, std::int64_t low, std::int64_t high) {
        return std::int32_t(std::max(low, std::min(value, std::max(low, high))));
    };
    std::int64_t x = std::int64_t(pointer.x) - width / 2;
    std::int64_t y = std::int64_t(pointer.y) + k_pointer_gap;
    if (y + height > work_area.bottom)
        y = std::int64_t(pointer.y) - k_pointer_gap - height;
    return { within(x, work_area.left, std::int64_t(work_area.right) - width),
        within(y, work_area.top, std::int64_t(work_area.bottom) - height) };
}

std::expected<void, std::string> show_minimal_indicator(shell::App const& app)
{
    auto window = app.get_window(k_indicator_label);
    if (!window)
        return {};
    // Placed before it is shown, so it does not appear at its old spot and jump. If placing fails,
    // it is shown where it last was.
    if (auto placed = place_by_pointer(app); !placed)
        print_err("Failed to place the minimal indicator: " + placed.error());
    if (auto shown = window->show(); !shown)
        return shown;
    // Counted only after a successful show; this makes any pending delayed hide give up.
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
    // Nothing is shown or counted here, so a hide already pending stays valid and may come first.
    hide_later(app, k_error_face_time);
}

std::expected<void, std::string> show_minimal_indicator_notice(shell::App const& app)
{
    auto window = app.get_window(k_indicator_label);
    if (!window)
        return {};
    if (auto shown = window->show(); !shown)
        return shown;
    // Must come before hide_later reads the count, or this show would look like a newer one and
    // the notice would stay open.
    if (auto shows = app.state<IndicatorShows>())
        shows->count_show();
    shell::Json notice = shell::Json::object();
    notice["text"] = translate("minimalIndicator.notPasted");
    app.emit("minimal-notice", std::move(notice));
    hide_later(app, k_notice_face_time);
    return {};
}

void cancel_minimal_mode(shell::App const& app)
{
    // A failed hide is ignored so that the cancel event still goes out.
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

void show_minimal_indicator_notice_command(shell::App& app, shell::Invoke& call)
{
    answer(call, show_minimal_indicator_notice(app));
}

void cancel_minimal_mode_command(shell::App& app, shell::Invoke& call)
{
    cancel_minimal_mode(app);
    call.responder.resolve(nullptr);
}

} // namespace morvantix
