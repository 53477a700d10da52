// How a window's definition shows on X11 beyond GTK's own setters: the
// translucent tint of a transparent window where a compositor runs (opaque
// otherwise), the veil it is mapped under and the outline its page gives it,
// windows that never take the focus, and the time a window is presented
// with, so that the window manager gives it the focus.
#include "desktop_backend.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace shell::desktop {

namespace {

// The tint behind a transparent window's page: rgba(18, 18, 18, 125).
constexpr double k_tint = 18.0 / 255.0;
constexpr double k_tint_alpha = 125.0 / 255.0;

// Whether what the window leaves transparent shows what lies behind it.
bool shows_through(GtkWidget* window)
{
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    return rgba && gdk_screen_is_composited(screen) && gtk_widget_get_visual(window) == rgba;
}

// Beneath the view: clear where the window shows through, the tint opaque
// where it cannot. The translucent tint is the view's own background (below),
// which it draws over this, so it is never laid on twice.
gboolean paint_beneath_view(GtkWidget* widget, cairo_t* cairo, gpointer)
{
    bool const composited = shows_through(widget);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo, k_tint, k_tint, k_tint, composited ? 0.0 : 1.0);
    cairo_paint(cairo);
    return FALSE;
}

// The tint as the view's background: what the page leaves transparent shows it.
void apply_tint(WebKitWebView* view, bool composited)
{
    GdkRGBA background { k_tint, k_tint, k_tint, composited ? k_tint_alpha : 1.0 };
    webkit_web_view_set_background_color(view, &background);
}

void apply_visual(GtkWidget* window, WebKitWebView* view)
{
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    bool const composited = rgba && gdk_screen_is_composited(screen);
    gtk_widget_set_visual(window, composited ? rgba : gdk_screen_get_system_visual(screen));
    // Drawn on the CPU, each redraw of a translucent part would be laid over
    // the one before instead of replacing it: a view that shows what lies
    // beneath is drawn by the GL compositor. Opaque, it is drawn like the others.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
        composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    apply_tint(view, composited);
}

void on_composited_changed(GtkWidget* window, gpointer view)
{
    // A visual is fixed once realized: the tint follows at once, the visual on the next realize.
    if (gtk_widget_get_realized(window))
        apply_tint(WEBKIT_WEB_VIEW(view), shows_through(window));
    else
        apply_visual(window, WEBKIT_WEB_VIEW(view));
    gtk_widget_queue_draw(window);
}

// The page's outline as a region: a rounded rectangle, each corner's
// quarter circle cut row by row.
cairo_region_t* outline_region(WindowRecord::Shape const& shape)
{
    cairo_region_t* region = cairo_region_create();
    int const radius = std::min({ shape.radius, shape.width / 2, shape.height / 2 });
    for (int row = 0; row < radius; ++row) {
        double const dy = radius - row - 0.5;
        int const inset = int(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
        cairo_rectangle_int_t const top { shape.x + inset, shape.y + row, shape.width - 2 * inset, 1 };
        cairo_rectangle_int_t const bottom { shape.x + inset, shape.y + shape.height - 1 - row, shape.width - 2 * inset, 1 };
        cairo_region_union_rectangle(region, &top);
        cairo_region_union_rectangle(region, &bottom);
    }
    cairo_rectangle_int_t const middle { shape.x, shape.y + radius, shape.width, shape.height - 2 * radius };
    cairo_region_union_rectangle(region, &middle);
    return region;
}

// Where a compositor shows the page's transparent parts the window keeps its
// whole rectangle; elsewhere it is cut to the page's outline.
void apply_shape(WindowRecord* record)
{
    GtkWidget* widget = GTK_WIDGET(record->window);
    if (!record->shape || shows_through(widget) || record->shape->width <= 0 || record->shape->height <= 0) {
        gtk_widget_shape_combine_region(widget, nullptr);
        return;
    }
    cairo_region_t* region = outline_region(*record->shape);
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
}

void set_opacity(WindowRecord* record, double opacity)
{
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(record->window)))
        gdk_window_set_opacity(window, opacity);
}

// After the frame that followed the page's paint: the outline; where a
// compositor runs, the opacity a frame later, once GTK has drawn that frame
// into the window.
void on_unveil_frame(GdkFrameClock*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    guarded_void("window unveil", [&] {
        if (record->unveil_frames == 2) {
            record->veiled = false;
            apply_shape(record);
            if (shows_through(GTK_WIDGET(record->window))) {
                record->unveil_frames = 1;
                gtk_widget_queue_draw(GTK_WIDGET(record->window));
                return;
            }
        }
        stop_unveiling(record);
        set_opacity(record, 1.0);
    });
}

} // namespace

void veil(WindowRecord* record)
{
    stop_unveiling(record);
    record->veiled = true;
    GtkWidget* widget = GTK_WIDGET(record->window);
    gtk_widget_realize(widget);
    // Where a compositor runs, no opacity: it would paint the old contents
    // (and an empty outline as a black box). Elsewhere an empty outline.
    if (shows_through(widget)) {
        set_opacity(record, 0.0);
        return;
    }
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_shape_combine_region(widget, nothing);
    cairo_region_destroy(nothing);
}

void unveil_soon(WindowRecord* record)
{
    if (!record->veiled || record->unveil_handler)
        return;
    GtkWidget* widget = GTK_WIDGET(record->window);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (!clock) {
        record->veiled = false;
        apply_shape(record);
        set_opacity(record, 1.0);
        return;
    }
    record->unveil_frames = 2;
    record->unveil_clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    record->unveil_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(on_unveil_frame), record);
    gtk_widget_queue_draw(widget);
}

void stop_unveiling(WindowRecord* record)
{
    if (record->unveil_handler)
        g_signal_handler_disconnect(record->unveil_clock, record->unveil_handler);
    record->unveil_handler = 0;
    g_clear_object(&record->unveil_clock);
    record->unveil_frames = 0;
}

void take_page_shape(WindowRecord* record, char const* text)
{
    WindowRecord::Shape shape;
    if (text && std::sscanf(text, "%d,%d,%d,%d,%d", &shape.x, &shape.y, &shape.width, &shape.height, &shape.radius) == 5)
        record->shape = shape;
    else
        record->shape.reset();
    if (record->transparent && !record->veiled)
        apply_shape(record);
}

void style_window(GtkWindow* window, WebKitWebView* view, WindowDefinition const& definition)
{
    if (definition.transparent) {
        GtkWidget* widget = GTK_WIDGET(window);
        gtk_widget_set_app_paintable(widget, TRUE);
        apply_visual(widget, view);
        g_signal_connect(widget, "draw", G_CALLBACK(paint_beneath_view), nullptr);
        g_signal_connect(widget, "composited-changed", G_CALLBACK(on_composited_changed), view);
    }
    if (!definition.focus) {
        // Shown without ever taking the focus from the window in front.
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
}

void DesktopBackend::note_user_time(std::uint32_t time)
{
    std::lock_guard lock(m_x11_mutex);
    m_user_time = time;
    m_user_time_at = std::chrono::steady_clock::now();
}

std::uint32_t DesktopBackend::user_time() const
{
    std::lock_guard lock(m_x11_mutex);
    return m_user_time;
}

guint32 DesktopBackend::presentation_time(GtkWindow* window) const
{
    {
        std::lock_guard lock(m_x11_mutex);
        // The shortcut's own time while it is fresh: the window manager sees
        // that the user asked for this window.
        if (m_user_time != 0 && std::chrono::steady_clock::now() - m_user_time_at < std::chrono::seconds(5))
            return m_user_time;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

} // namespace shell::desktop
