// How a window's definition shows on X11 beyond GTK's own setters: the
// translucent tint of a transparent window where a compositor runs (opaque
// otherwise), windows that never take the focus, and the time a window is
// presented with, so that the window manager gives it the focus.
#include "desktop_backend.hpp"

#include <gdk/gdkx.h>

#include <chrono>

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

} // namespace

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
