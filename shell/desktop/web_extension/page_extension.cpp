// The web-process half of the page channel. Only this code knows which frame
// a script runs in, so it places the call function in the top frame of our
// pages and nowhere else, and keeps child frames from showing our pages.
#include "../page_channel.hpp"

#include <dlfcn.h>
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>

namespace {

namespace channel = shell::desktop::page_channel;

WebKitWebExtension* g_extension = nullptr;

// The page's callback for one call, held until the view answers.
struct PendingCall {
    explicit PendingCall(JSCValue* callback)
        : done(JSC_VALUE(g_object_ref(callback)))
    {
    }
    ~PendingCall() { g_object_unref(done); }
    PendingCall(PendingCall const&) = delete;
    PendingCall& operator=(PendingCall const&) = delete;

    JSCValue* done;
};

void answer(JSCValue* done, char const* reply, char const* error)
{
    JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, reply, G_TYPE_STRING, error, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
    // What the page's callback throws is the page's own affair.
    jsc_context_clear_exception(jsc_value_get_context(done));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        answer(pending->done, nullptr, error ? error->message : "the window did not answer");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        answer(pending->done, g_variant_get_string(parameters, nullptr), nullptr);
    else
        answer(pending->done, nullptr, "the window's answer is not text");
    g_object_unref(reply);
}

// __MORVANTIX_CALL__(text, done): the text goes to the view on the page's own
// message channel, which script cannot reach except through this function.
void on_call(JSCValue* text, JSCValue* done, gpointer data)
{
    JSCContext* context = jsc_context_get_current();
    if (!jsc_value_is_string(text) || !jsc_value_is_function(done)) {
        jsc_context_throw(context, "__MORVANTIX_CALL__ takes the call's JSON text and a callback");
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    // Refused here, so that the window's process never reads it.
    if (g_bytes_get_size(bytes) > channel::max_call_size) {
        g_bytes_unref(bytes);
        answer(done, nullptr, channel::too_large_text);
        return;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, *static_cast<guint64*>(data));
    if (!page) {
        g_bytes_unref(bytes);
        answer(done, nullptr, "the page is gone");
        return;
    }
    GVariant* parameters = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(channel::call_message, parameters), nullptr,
        on_reply, new PendingCall(done));
}

void place_call_function(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    JSCValue* function = jsc_value_new_function(context, channel::call_function, G_CALLBACK(on_call), page_id, g_free,
        G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    // Neither writable nor configurable: the page cannot put another in its place.
    jsc_value_object_define_property_data(global, channel::call_function, JSCValuePropertyFlags(0), function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

// A child frame about to show one of our pages is taken out of its parent
// before any of the page's scripts run.
void refuse_frame(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, char const* uri)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    static constexpr char remove[] = "window.stop(); if (window.frameElement) window.frameElement.remove();";
    JSCValue* result = jsc_context_evaluate(context, remove, -1);
    if (result)
        g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(context);
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(channel::refused_frame_message, g_variant_new_string(uri)), nullptr, nullptr, nullptr);
}

// The first-frame question, asked by the view once the page has loaded and
// whenever the window is to be shown; see page_channel.hpp. Runs in a script
// world of its own, beside the page's. The page is ready once its mount point
// holds something and the document is not marked busy; a mount point that stays empty
// is given up on sooner than a busy page. The background is read through a
// canvas because the computed value may be in any colour space.
constexpr char k_content_probe[] = R"js((async () => {
const mount = () => document.getElementById("root") ?? document.body;
const filled = () => { const element = mount(); return element !== null && element.childElementCount > 0; };
const busy = () => document.documentElement.getAttribute("aria-busy") === "true";
if (!filled() || busy())
  await new Promise((resolve) => {
    const done = () => { observer.disconnect(); clearTimeout(empty); clearTimeout(limit); resolve(); };
    const observer = new MutationObserver(() => { if (filled() && !busy()) done(); });
    const empty = setTimeout(() => { if (!filled()) done(); }, 500);
    const limit = setTimeout(done, 2500);
    observer.observe(document.documentElement,
      { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
  });
await Promise.race([document.fonts?.ready, new Promise((resolve) => setTimeout(resolve, 300))]);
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
})())js";

// The first-paint question, asked once the window is shown: answered after a
// frame has been painted while the page is visible (a timer set in an
// animation frame fires after that frame's painting). It first starts, once
// per document, the watch on the page's window shape: the outline of the
// element marked data-window-shape, sent to the view whenever it changes
// (read when the element's size changes, so that nothing is laid out for it).
constexpr char k_paint_probe[] = R"js((async () => {
if (!globalThis.__shapeWatched) {
  globalThis.__shapeWatched = true;
  let sent = null;
  let watched = null;
  const send = () => {
    let text = "";
    if (watched && watched.isConnected) {
      const box = watched.getBoundingClientRect();
      const radius = parseFloat(getComputedStyle(watched).borderTopLeftRadius) || 0;
      text = [box.left, box.top, box.width, box.height, radius].map((value) => Math.round(value)).join(",");
    }
    if (text !== sent) __MORVANTIX_SHAPE__(sent = text);
  };
  const sizes = new ResizeObserver(send);
  const follow = () => {
    const element = document.querySelector("[data-window-shape]");
    if (element === watched) return;
    if (watched) sizes.unobserve(watched);
    watched = element;
    if (element) sizes.observe(element);
    else send();
  };
  new MutationObserver(follow).observe(document.documentElement, { childList: true, subtree: true });
  follow();
  send();
}
if (document.visibilityState !== "visible")
  await new Promise((resolve) => {
    const shown = () => { if (document.visibilityState === "visible") done(); };
    const done = () => { document.removeEventListener("visibilitychange", shown); clearTimeout(limit); resolve(); };
    const limit = setTimeout(done, 1000);
    document.addEventListener("visibilitychange", shown);
  });
await new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); setTimeout(resolve, 1000); });
return "";
})())js";

WebKitScriptWorld* g_probe_world = nullptr;

// The question until it is answered: exactly once, with "" when the page's
// promise settles without a text or is dropped unsettled (its page went away).
struct PendingProbe {
    PendingProbe(WebKitUserMessage* question, char const* reply_name)
        : message(WEBKIT_USER_MESSAGE(g_object_ref(question)))
        , name(reply_name)
    {
    }
    ~PendingProbe()
    {
        answer("");
        g_object_unref(message);
    }
    PendingProbe(PendingProbe const&) = delete;
    PendingProbe& operator=(PendingProbe const&) = delete;

    void answer(char const* colour)
    {
        if (answered)
            return;
        answered = true;
        webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new_string(colour)));
    }

    WebKitUserMessage* message;
    char const* name;
    bool answered { false };
};

void on_probe_settled(JSCValue* value, gpointer data)
{
    auto* pending = static_cast<PendingProbe*>(data);
    char* colour = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    pending->answer(colour ? colour : "");
    g_free(colour);
}

// The top frame while it shows one of our pages.
WebKitFrame* embedded_top_frame(WebKitWebPage* page)
{
    // Still the only way from a page to its top frame in this API version.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return frame && channel::is_embedded(webkit_frame_get_uri(frame)) ? frame : nullptr;
}

// __MORVANTIX_SHAPE__(text), in the questions' world only: "x,y,width,height,radius"
// in CSS pixels of the viewport, or "" for no shape, to the view.
void on_shape(JSCValue* text, gpointer data)
{
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, *static_cast<guint64*>(data));
    if (!page || !jsc_value_is_string(text))
        return;
    char* shape = jsc_value_to_string(text);
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(channel::shape_message, g_variant_new_string(shape)), nullptr, nullptr, nullptr);
    g_free(shape);
}

void place_shape_function(WebKitWebPage* page, JSCContext* context)
{
    JSCValue* placed = jsc_context_get_value(context, channel::shape_function);
    bool const there = jsc_value_is_function(placed);
    g_object_unref(placed);
    if (there)
        return;
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    JSCValue* function = jsc_value_new_function(context, channel::shape_function, G_CALLBACK(on_shape), page_id, g_free,
        G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    jsc_context_set_value(context, channel::shape_function, function);
    g_object_unref(function);
}

// Runs one of the questions' scripts and answers with what its promise gives.
void probe(WebKitWebPage* page, WebKitUserMessage* question, char const* script)
{
    auto pending = std::make_unique<PendingProbe>(question, webkit_user_message_get_name(question));
    WebKitFrame* frame = embedded_top_frame(page);
    if (!frame)
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_probe_world);
    place_shape_function(page, context);
    JSCValue* promise = jsc_context_evaluate(context, script, -1);
    if (promise && jsc_value_is_object(promise) && !jsc_context_get_exception(context)) {
        // One function for both outcomes; the page's engine owns the pending
        // answer from here and drops it with the function.
        JSCValue* settled = jsc_value_new_function(context, nullptr, G_CALLBACK(on_probe_settled), pending.release(),
            [](gpointer data) { delete static_cast<PendingProbe*>(data); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
        JSCValue* chained
            = jsc_value_object_invoke_method(promise, "then", JSC_TYPE_VALUE, settled, JSC_TYPE_VALUE, settled, G_TYPE_NONE);
        g_clear_object(&chained);
        g_object_unref(settled);
    }
    jsc_context_clear_exception(context);
    g_clear_object(&promise);
    g_object_unref(context);
}

// The page's own script placed the receiver; before it has, or on a page not
// of ours, the message has no reader.
void deliver_push(WebKitWebPage* page, WebKitUserMessage* message)
{
    GVariant* text = webkit_user_message_get_parameters(message);
    WebKitFrame* frame = embedded_top_frame(page);
    if (!frame || !text || !g_variant_is_of_type(text, G_VARIANT_TYPE_BYTESTRING))
        return;
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* receiver = jsc_context_get_value(context, "__MORVANTIX_IPC__");
    if (jsc_value_is_object(receiver)) {
        GBytes* bytes = g_variant_get_data_as_bytes(text);
        JSCValue* json = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        JSCValue* result = jsc_value_object_invoke_method(receiver, "push", JSC_TYPE_VALUE, json, G_TYPE_NONE);
        g_clear_object(&result);
        g_object_unref(json);
    }
    // What the page's receiver throws is the page's own affair.
    jsc_context_clear_exception(context);
    g_object_unref(receiver);
    g_object_unref(context);
}

// The collection of the whole heap. The engine exports its synchronous form
// for its own tests only; without it, the public call asks for one soon.
using CollectHeap = void (*)(JSContextRef);

CollectHeap collect_heap()
{
    static CollectHeap const collect = [] {
        void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return symbol ? reinterpret_cast<CollectHeap>(symbol) : &JSGarbageCollect;
    }();
    return collect;
}

void on_page_hidden(gpointer data)
{
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, *static_cast<guint64*>(data));
    WebKitFrame* frame = page ? embedded_top_frame(page) : nullptr;
    if (!frame)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (global)
        collect_heap()(global);
}

// Our pages are shown for a moment and hidden again all day (the prompt
// window). The engine collects its old generation while a page draws frames
// or after a quiet while, and neither comes between invocations: what each
// run held long enough to leave the young generation stayed, some 100 MB
// within minutes. So the heap is collected whole as one of our pages is
// hidden; our pages' heap is small, its collection takes milliseconds. The
// listener lives in the probe world, out of the page's reach.
void collect_when_hidden(WebKitWebPage* page, WebKitFrame* frame)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_probe_world);
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    JSCValue* hidden
        = jsc_value_new_function(context, nullptr, G_CALLBACK(on_page_hidden), page_id, g_free, G_TYPE_NONE, 0);
    static constexpr char watch[] = "(hidden) => document.addEventListener('visibilitychange', () => {"
                                    " if (document.visibilityState === 'hidden') hidden(); })";
    JSCValue* function = jsc_context_evaluate(context, watch, -1);
    if (function && jsc_value_is_function(function)) {
        JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, hidden, G_TYPE_NONE);
        g_clear_object(&result);
    }
    jsc_context_clear_exception(context);
    g_clear_object(&function);
    g_object_unref(hidden);
    g_object_unref(context);
}

gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    char const* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, channel::push_message) == 0)
        deliver_push(page, message);
    else if (g_strcmp0(name, channel::first_frame_message) == 0)
        probe(page, message, k_content_probe);
    else if (g_strcmp0(name, channel::first_paint_message) == 0)
        probe(page, message, k_paint_probe);
    else
        return FALSE;
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    char const* uri = webkit_frame_get_uri(frame);
    if (!channel::is_embedded(uri))
        return;
    if (!webkit_frame_is_main_frame(frame)) {
        refuse_frame(world, page, frame, uri);
        return;
    }
    place_call_function(world, page, frame);
    collect_when_hidden(page, frame);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_extension = extension;
    g_probe_world = webkit_script_world_new();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
        nullptr);
}
