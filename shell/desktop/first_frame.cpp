// The first frame. A window asked to show is mapped once its page is ready:
// its content is in place and nothing on the page is marked busy (a page
// still reading its settings, a prompt card being sized), so that nobody sees
// an empty, half-drawn or wrongly sized window. A page that never gets ready
// still gets its window after a while. An opaque window is painted in the
// page's background colour, so the moment between mapping and the view's
// first frame shows that colour and not the toolkit's grey. A transparent
// window (shown on a key, over whatever the user works in) is mapped veiled
// instead and shows itself once its page has painted for this showing: its
// first frame on screen is never the tint alone nor the page of an earlier
// showing.
//
// A window created hidden after the first one loads its page only once no
// window waits to be shown or to paint its first frame: its page does not
// compete for the one web process with the window the user is waiting for.
#include "desktop_backend.hpp"
#include "page_channel.hpp"

#include <cstdio>

namespace shell::desktop {

namespace {

// A page that never gets ready still gets its window after this long; a window
// shown on a key (transparent: the prompt window) waits less. Its page is
// ready within a frame or two; the limit is for a machine under load, where
// showing it sooner would show it at a size it then leaves.
constexpr guint k_longest_wait_ms = 3000;
constexpr guint k_keyed_wait_ms = 2000;
// How long a shown window may stay veiled and hold back the pages that wait
// for its first frame.
constexpr guint k_first_paint_wait_ms = 2000;

void stop_waiting(WindowRecord* record)
{
    if (record->reveal_timeout) {
        g_source_remove(record->reveal_timeout);
        record->reveal_timeout = 0;
    }
}

void cancel(GCancellable*& probe)
{
    if (!probe)
        return;
    g_cancellable_cancel(probe);
    g_clear_object(&probe);
}

void end_first_paint(WindowRecord* record)
{
    cancel(record->paint_probe);
    if (record->paint_timeout) {
        g_source_remove(record->paint_timeout);
        record->paint_timeout = 0;
    }
    if (!record->awaiting_paint)
        return;
    record->awaiting_paint = false;
    record->backend->load_waiting_pages();
}

void on_painted(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool const cancelled = !reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (reply)
        g_object_unref(reply);
    if (cancelled)
        return;
    auto* record = static_cast<WindowRecord*>(data);
    g_clear_object(&record->paint_probe);
    guarded_void("first paint", [&] {
        end_first_paint(record);
        unveil_soon(record);
    });
}

gboolean on_paint_wait_over(gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    record->paint_timeout = 0;
    guarded_void("first paint", [&] {
        end_first_paint(record);
        unveil_soon(record);
    });
    return G_SOURCE_REMOVE;
}

// Asks the page to answer once a frame has been painted since it was shown.
void await_first_paint(WindowRecord* record)
{
    end_first_paint(record);
    record->awaiting_paint = true;
    record->paint_probe = g_cancellable_new();
    record->paint_timeout = g_timeout_add(k_first_paint_wait_ms, on_paint_wait_over, record);
    webkit_web_view_send_message_to_page(record->view,
        webkit_user_message_new(page_channel::first_paint_message, nullptr), record->paint_probe, on_painted, record);
}

void reveal_now(WindowRecord* record)
{
    stop_waiting(record);
    cancel(record->content_probe);
    bool const was_visible = gtk_widget_get_visible(GTK_WIDGET(record->window)) != FALSE;
    record->reveal_pending = false;
    bool const focus = record->focus_pending;
    record->focus_pending = false;
    if (!was_visible && record->transparent)
        veil(record);
    gtk_widget_show_all(GTK_WIDGET(record->window));
    gtk_widget_realize(GTK_WIDGET(record->window));
    // With the shortcut's time, so that the window manager gives the window the focus.
    gtk_window_present_with_time(record->window, record->backend->presentation_time(record->window));
    if (!was_visible)
        await_first_paint(record);
    if (focus)
        (void)record->backend->set_focus(record->label);
}

gboolean on_wait_over(gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    record->reveal_timeout = 0;
    if (webkit_console_requested())
        std::printf("desktop backend: the page of window %s did not get ready in time; showing it anyway\n",
            record->label.c_str());
    guarded_void("window reveal", [&] { reveal_now(record); });
    return G_SOURCE_REMOVE;
}

// An opaque background only: a transparent window keeps its transparent view.
// The view shows the window's background until its first frame arrives.
void paint_background(WindowRecord* record, char const* colour)
{
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    unsigned a = 0;
    if (record->transparent || !colour || std::sscanf(colour, "%u,%u,%u,%u", &r, &g, &b, &a) != 4 || a != 255
        || r > 255 || g > 255 || b > 255)
        return;
    GdkRGBA const rgba { r / 255.0, g / 255.0, b / 255.0, 1.0 };
    webkit_web_view_set_background_color(record->view, &rgba);
    if (!record->background_css) {
        record->background_css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(record->window)),
            GTK_STYLE_PROVIDER(record->background_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u, %u, %u); }", r, g, b);
    gtk_css_provider_load_from_data(record->background_css, css, -1, nullptr);
}

void on_content_probed(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Cancelled: the record is gone or a newer question replaced this one.
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* record = static_cast<WindowRecord*>(data);
    g_clear_object(&record->content_probe);
    guarded_void("first frame", [&] {
        // A page that could not answer (no extension, a page without a body)
        // is taken as ready: waiting longer would not help it.
        GVariant* colour = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        if (colour && g_variant_is_of_type(colour, G_VARIANT_TYPE_STRING))
            paint_background(record, g_variant_get_string(colour, nullptr));
        record->page_rendered = true;
        if (record->reveal_pending)
            reveal_now(record);
    });
    g_clear_error(&error);
    if (reply)
        g_object_unref(reply);
}

// The page's extension answers, so that no JavaScript engine starts in this process.
void ask_if_ready(WindowRecord* record)
{
    cancel(record->content_probe);
    record->content_probe = g_cancellable_new();
    webkit_web_view_send_message_to_page(record->view,
        webkit_user_message_new(page_channel::first_frame_message, nullptr), record->content_probe, on_content_probed,
        record);
}

bool busy_with_first_frame(WindowRecord const* record)
{
    return record->reveal_pending || record->awaiting_paint;
}

} // namespace

WindowRecord::~WindowRecord()
{
    stop_waiting(this);
    cancel(content_probe);
    cancel(paint_probe);
    if (paint_timeout)
        g_source_remove(paint_timeout);
    if (reload_timeout)
        g_source_remove(reload_timeout);
    stop_unveiling(this);
    g_clear_object(&background_css);
}

void show_when_rendered(WindowRecord* record)
{
    if (gtk_widget_get_visible(GTK_WIDGET(record->window))) {
        reveal_now(record);
        return;
    }
    bool const waiting = record->reveal_pending;
    record->reveal_pending = true;
    if (!record->page_requested)
        record->backend->load_page(record);
    // Ready for this showing, not for an earlier one: the page is asked again.
    else if (record->page_loaded)
        ask_if_ready(record);
    if (!waiting)
        record->reveal_timeout
            = g_timeout_add(record->transparent ? k_keyed_wait_ms : k_longest_wait_ms, on_wait_over, record);
}

void focus_when_shown(WindowRecord* record)
{
    record->focus_pending = true;
}

void cancel_show(WindowRecord* record)
{
    stop_waiting(record);
    cancel(record->content_probe);
    record->reveal_pending = false;
    record->focus_pending = false;
}

void page_committed(WindowRecord* record)
{
    cancel(record->content_probe);
    record->page_rendered = false;
    record->page_loaded = false;
}

void page_loaded(WindowRecord* record)
{
    record->page_loaded = true;
    ask_if_ready(record);
}

void DesktopBackend::load_page(WindowRecord* record)
{
    if (record->page_requested)
        return;
    record->page_requested = true;
    webkit_web_view_load_uri(record->view, record->page_uri.c_str());
}

void DesktopBackend::load_pages_later()
{
    m_waiting_pages = true;
    // After the current step (the setup routine creates its windows and then
    // shows the main one): whether a window waits to be shown is known then.
    if (!m_waiting_pages_check)
        m_waiting_pages_check = g_idle_add_full(G_PRIORITY_DEFAULT, &DesktopBackend::check_waiting_pages, this, nullptr);
}

gboolean DesktopBackend::check_waiting_pages(gpointer data)
{
    auto* self = static_cast<DesktopBackend*>(data);
    self->m_waiting_pages_check = 0;
    guarded_void("page loads", [&] { self->load_waiting_pages(); });
    return G_SOURCE_REMOVE;
}

void DesktopBackend::load_waiting_pages()
{
    if (!m_waiting_pages)
        return;
    for (auto const& record : m_windows) {
        if (busy_with_first_frame(record.get()))
            return;
    }
    m_waiting_pages = false;
    for (auto const& record : m_windows)
        load_page(record.get());
}

} // namespace shell::desktop
