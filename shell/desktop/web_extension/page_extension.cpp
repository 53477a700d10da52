// The web-process half of the page channel. Only this code knows which frame
// a script runs in, so it places the call function in the top frame of our
// pages and nowhere else, and keeps child frames from showing our pages.
#include "../page_channel.hpp"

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

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    char const* uri = webkit_frame_get_uri(frame);
    if (!channel::is_embedded(uri))
        return;
    if (webkit_frame_is_main_frame(frame))
        place_call_function(world, page, frame);
    else
        refuse_frame(world, page, frame, uri);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
        nullptr);
}
