// The pointer, the monitors' work areas and our windows' places, through GDK
// on the main thread (logical pixels, as GDK counts them).
#include "desktop_backend.hpp"

#include <gdk/gdkx.h>

namespace shell::desktop {

std::expected<ScreenPoint, std::string> DesktopBackend::cursor_position()
{
    return on_main([]() -> std::expected<ScreenPoint, std::string> {
        GdkDisplay* display = gdk_display_get_default();
        // Each lookup depends on the one before, so a missing display or seat also ends in the
        // null pointer check below.
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return std::unexpected(std::string("the display has no pointer"));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return ScreenPoint { x, y };
    });
}

std::expected<std::optional<ScreenRect>, std::string> DesktopBackend::monitor_work_area(ScreenPoint point)
{
    return on_main([point]() -> std::expected<std::optional<ScreenRect>, std::string> {
        GdkDisplay* display = gdk_display_get_default();
        // GDK picks a nearby monitor for a point outside them all, so the result is empty only
        // when there is no display or no monitor to offer.
        GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, point.x, point.y) : nullptr;
        if (!monitor)
            return std::optional<ScreenRect>();
        GdkRectangle area {};
        gdk_monitor_get_workarea(monitor, &area);
        // Position and size become edges, with right and bottom just past the area: x 0, y 30,
        // 1920 by 1050 gives 0, 30, 1920, 1080.
        return ScreenRect { area.x, area.y, area.x + area.width, area.y + area.height };
    });
}

std::expected<ScreenRect, std::string> DesktopBackend::window_outer_rect(std::string_view label)
{
    // The label is copied into the closure, which then does not rely on the caller's characters.
    return on_main([this, label = std::string(label)]() -> std::expected<ScreenRect, std::string> {
        auto record = require(label);
        if (!record)
            return std::unexpected(record.error());
        GtkWidget* widget = GTK_WIDGET((*record)->window);
        GdkWindow* window = gtk_widget_get_window(widget);
        // A window that was never realised has no GdkWindow yet, and a hidden one has no useful
        // frame; both take the path below.
        if (window && gdk_window_is_visible(window)) {
            GdkRectangle frame {};
            // The extents include the title bar and borders that the window manager adds.
            gdk_window_get_frame_extents(window, &frame);
            return ScreenRect { frame.x, frame.y, frame.x + frame.width, frame.y + frame.height };
        }
        // Not on screen: where and how large it will be when shown.
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_window_get_position((*record)->window, &x, &y);
        // This size leaves out the window manager's decorations, so the rectangle can be smaller
        // than the one reported once the window is visible.
        gtk_window_get_size((*record)->window, &width, &height);
        return ScreenRect { x, y, x + width, y + height };
    });
}

namespace {

// GDK counts logical pixels; the pages' window queries answer physical ones.
MonitorInfo monitor_info(GdkMonitor* monitor)
{
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    int const scale = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    // The model may be null, which std::string must not be built from. The edges are scaled after
    // adding: x 1920, width 1920 and scale 2 give left 3840 and right 7680.
    return MonitorInfo { model ? std::optional<std::string>(model) : std::nullopt,
        ScreenRect { area.x * scale, area.y * scale, (area.x + area.width) * scale, (area.y + area.height) * scale },
        double(scale) };
}

} // namespace

std::expected<std::vector<MonitorInfo>, std::string> DesktopBackend::monitors()
{
    return on_main([]() -> std::expected<std::vector<MonitorInfo>, std::string> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::unexpected(std::string("no display is open"));
        std::vector<MonitorInfo> monitors;
        // The order is GDK's own. The count is read once, which holds because the loop runs on the
        // main thread, where GDK would update its list.
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return monitors;
    });
}

std::expected<std::optional<MonitorInfo>, std::string> DesktopBackend::window_monitor(std::string_view label)
{
    return on_main([this, label = std::string(label)]() -> std::expected<std::optional<MonitorInfo>, std::string> {
        auto record = require(label);
        if (!record)
            return std::unexpected(record.error());
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET((*record)->window));
        // An unrealised window is on no monitor yet: that is an empty result, while an unknown
        // label is an error.
        if (!display || !window)
            return std::optional<MonitorInfo>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
        return monitor ? std::optional<MonitorInfo>(monitor_info(monitor)) : std::nullopt;
    });
}

std::expected<WindowInfo, std::string> DesktopBackend::window_info(std::string_view label)
{
    // Fetched before the closure below, as window_outer_rect makes its own trip to the main
    // thread. The window can close between the two trips, so the label is looked up again there.
    auto outer = window_outer_rect(label);
    if (!outer)
        return std::unexpected(outer.error());
    return on_main([this, label = std::string(label), outer = *outer]() -> std::expected<WindowInfo, std::string> {
        auto record = require(label);
        if (!record)
            return std::unexpected(record.error());
        GtkWindow* window = (*record)->window;
        int const scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        // Everything is turned into physical pixels. At scale 2, a content size of 800 by 600
        // becomes 1600 by 1200, and an outer left edge of 100 becomes 200. Width and height
        // exclude the window manager's frame; the rectangle includes it when the window is
        // visible.
        return WindowInfo { width * scale, height * scale,
            ScreenRect { outer.left * scale, outer.top * scale, outer.right * scale, outer.bottom * scale }, double(scale),
            gtk_window_is_active(window) != FALSE };
    });
}

std::expected<void, std::string> DesktopBackend::move_window(std::string_view label, std::int32_t x, std::int32_t y)
{
    return on_main([this, label = std::string(label), x, y]() -> std::expected<void, std::string> {
        auto record = require(label);
        if (!record)
            return std::unexpected(record.error());
        // Takes logical pixels, unlike the physical ones of window_info: at scale 2, x 100 here
        // corresponds to 200 there. The move is only a request to the window manager, so success
        // does not mean the window has arrived.
        gtk_window_move((*record)->window, x, y);
        return {};
    });
}

} // namespace shell::desktop
