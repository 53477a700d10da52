// The first frame: a window asked to show while its page has not yet rendered
// waits for the page (at most k_longest_wait_ms), so that nobody sees an empty
// window; the window is then painted in the page's background colour, so the
// moment between mapping and the view's first frame shows that colour and not
// the toolkit's grey.
#include "desktop_backend.hpp"
#include "page_channel.hpp"

#include <cstdio>

namespace shell::desktop {

namespace {

// A page that never renders still gets its window after this long.
constexpr guint k_longest_wait_ms = 3000;

void stop_waiting(WindowRecord* record)
{
    if (record->reveal_timeout) {
        g_source_remove(record->reveal_timeout);
        record->reveal_timeout = 0;
    }
}

void reveal_now(WindowRecord* record)
{
    stop_waiting(record);
    record->reveal_pending = false;
    bool const focus = record->focus_pending;
    record->focus_pending = false;
    gtk_widget_show_all(GTK_WIDGET(record->window));
    gtk_widget_realize(GTK_WIDGET(record->window));
    // With the shortcut's time, so that the window manager gives the window the focus.
    gtk_window_present_with_time(record->window, record->backend->presentation_time(record->window));
    if (focus)
        (void)record->backend->set_focus(record->label);
}

gboolean on_wait_over(gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    record->reveal_timeout = 0;
    if (webkit_console_requested())
        std::printf("desktop backend: the page of window %s did not render in time; showing it anyway\n",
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
    if (!colour || std::sscanf(colour, "%u,%u,%u,%u", &r, &g, &b, &a) != 4 || a != 255 || r > 255 || g > 255
        || b > 255)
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
    // Cancelled: the record is gone or a newer page replaced the probed one.
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* record = static_cast<WindowRecord*>(data);
    g_clear_object(&record->content_probe);
    guarded_void("first frame", [&] {
        // A page that could not answer (no extension, a page without a body)
        // is treated as rendered: waiting longer would not help it.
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

void cancel_probe(WindowRecord* record)
{
    if (!record->content_probe)
        return;
    g_cancellable_cancel(record->content_probe);
    g_clear_object(&record->content_probe);
}

} // namespace

WindowRecord::~WindowRecord()
{
    stop_waiting(this);
    cancel_probe(this);
    g_clear_object(&background_css);
}

void show_when_rendered(WindowRecord* record)
{
    // A transparent window shows nothing of its own before its page draws, and
    // one shown on a key (the prompt window) must not lag behind it: only
    // opaque windows wait.
    if (record->page_rendered || record->transparent || gtk_widget_get_visible(GTK_WIDGET(record->window))) {
        reveal_now(record);
        return;
    }
    record->reveal_pending = true;
    if (!record->reveal_timeout)
        record->reveal_timeout = g_timeout_add(k_longest_wait_ms, on_wait_over, record);
}

void focus_when_shown(WindowRecord* record)
{
    record->focus_pending = true;
}

void cancel_show(WindowRecord* record)
{
    stop_waiting(record);
    record->reveal_pending = false;
    record->focus_pending = false;
}

void page_committed(WindowRecord* record)
{
    cancel_probe(record);
    record->page_rendered = false;
}

void page_loaded(WindowRecord* record)
{
    cancel_probe(record);
    record->content_probe = g_cancellable_new();
    // The page's extension answers, so that no JavaScript engine starts in this process.
    webkit_web_view_send_message_to_page(record->view,
        webkit_user_message_new(page_channel::first_frame_message, nullptr), record->content_probe, on_content_probed,
        record);
}

} // namespace shell::desktop
