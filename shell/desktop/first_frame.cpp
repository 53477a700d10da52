// The first frame: a window asked to show while its page has not yet rendered
// waits for the page (at most k_longest_wait_ms), so that nobody sees an empty
// window; the window is then painted in the page's background colour, so the
// moment between mapping and the view's first frame shows that colour and not
// the toolkit's grey.
#include "desktop_backend.hpp"

#include <cstdio>

namespace shell::desktop {

namespace {

// A page that never renders still gets its window after this long.
constexpr guint k_longest_wait_ms = 3000;

// Resolves once the page's mount point (#root, else the body) holds an
// element, or once the page has had half a second after its load to put one
// there (a page that waits for an event before it shows anything, as the
// prompt window's does, has rendered all it will), with the page's
// background as "r,g,b,a" (0–255): the body's, else the root element's,
// converted through a canvas because the computed value may be in any colour
// space.
constexpr char k_content_probe[] = R"js(
const mount = () => document.getElementById("root") ?? document.body;
const rendered = () => { const element = mount(); return element !== null && element.childElementCount > 0; };
if (!rendered())
  await new Promise((resolve) => {
    const done = () => { observer.disconnect(); clearTimeout(timer); resolve(); };
    const observer = new MutationObserver(() => { if (rendered()) done(); });
    const timer = setTimeout(done, 500);
    observer.observe(document.documentElement, { childList: true, subtree: true });
  });
const canvas = document.createElement("canvas");
canvas.width = canvas.height = 1;
const context = canvas.getContext("2d", { willReadFrequently: true });
if (!context) return "";
for (const element of [document.body, document.documentElement]) {
  if (!element) continue;
  context.clearRect(0, 0, 1, 1);
  context.fillStyle = "rgba(0, 0, 0, 0)";
  context.fillStyle = getComputedStyle(element).backgroundColor;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
  if (a > 0) return `${r},${g},${b},${a}`;
}
return "";
)js";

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
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // Cancelled: the record is gone or a newer page replaced the probed one.
    if (!value && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* record = static_cast<WindowRecord*>(data);
    g_clear_object(&record->content_probe);
    guarded_void("first frame", [&] {
        // A page whose probe failed (a script error, a page without a body) is
        // treated as rendered: waiting longer would not help it.
        if (value && jsc_value_is_string(value)) {
            char* colour = jsc_value_to_string(value);
            paint_background(record, colour);
            g_free(colour);
        }
        record->page_rendered = true;
        if (record->reveal_pending)
            reveal_now(record);
    });
    g_clear_error(&error);
    if (value)
        g_object_unref(value);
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
    webkit_web_view_call_async_javascript_function(record->view, k_content_probe, -1, nullptr, nullptr, nullptr,
        record->content_probe, on_content_probed, record);
}

} // namespace shell::desktop
