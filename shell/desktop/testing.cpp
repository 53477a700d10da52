// Test helpers over the desktop backend's internals.
#include "desktop_backend.hpp"

#include <shell/desktop/testing.hpp>

#include <memory>
#include <optional>

namespace shell::desktop::testing {

namespace {

// Carries the callback through the C API's gpointer; run_script allocates one per call and
// on_script_done takes it back.
struct PendingScript {
    std::function<void(ScriptResult)> done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data)
{
    // Owning it from the first statement frees it on the failure path as well as on success.
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult outcome;
    if (!value) {
        outcome = std::unexpected(std::string(error ? error->message : "script failed"));
        g_clear_error(&error);
    } else {
        // undefined has no JSON form, so it is reported as null: a body without a return statement
        // gives the text null, while one returning {a: 1} gives {"a":1}.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        outcome = std::string(json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    guarded_void("script result", [&] { pending->done(std::move(outcome)); });
}

// Fails when the backend is of another type or when require rejects the label. The record pointer
// is mutable although the backend is const; callers here use it at once and do not keep it.
std::expected<WindowRecord*, std::string> record_of(platform::Backend const& backend, std::string_view label)
{
    auto const* desktop = dynamic_cast<DesktopBackend const*>(&backend);
    if (!desktop)
        return std::unexpected(std::string("not the desktop backend"));
    return desktop->require(label);
}

gboolean keep_waking(gpointer)
{
    return G_SOURCE_CONTINUE;
}

} // namespace

// done may run before this returns: an unknown label is reported straight away, while a script's
// result comes from on_script_done in a later main loop iteration. The body is the text of a
// function, so it needs a return statement to hand back a value.
void run_script(platform::Backend& backend, std::string_view label, std::string body,
    std::function<void(ScriptResult)> done)
{
    auto record = record_of(backend, label);
    if (!record) {
        done(std::unexpected(record.error()));
        return;
    }
    webkit_web_view_call_async_javascript_function((*record)->view, body.c_str(), gssize(body.size()), nullptr,
        nullptr, nullptr, nullptr, on_script_done, new PendingScript { std::move(done) });
}

// Checks the condition once before waiting, so a deadline of zero still gives true for something
// that already holds. It runs the default main context, so the caller has to be on the thread that
// may iterate it.
bool iterate_until(std::function<bool()> const& condition, std::chrono::milliseconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    // A blocking iteration returns at least this often, so the deadline is seen.
    guint const waker = g_timeout_add(20, keep_waking, nullptr);
    bool met = condition();
    while (!met && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        met = condition();
    }
    // The source repeats until removed; left in place it would wake the main loop every 20 ms for
    // good.
    g_source_remove(waker);
    return met;
}

ScriptResult run_script_and_wait(platform::Backend& backend, std::string_view label, std::string body,
    std::chrono::milliseconds deadline)
{
    // The callback shares ownership of the slot, because after a missed deadline the script can
    // still finish and write its result there when this frame is gone.
    auto outcome = std::make_shared<std::optional<ScriptResult>>();
    run_script(backend, label, std::move(body), [outcome](ScriptResult result) { *outcome = std::move(result); });
    if (!iterate_until([&] { return outcome->has_value(); }, deadline))
        return std::unexpected(std::string("script did not finish in time"));
    return std::move(**outcome);
}

std::expected<std::string, std::string> view_uri(platform::Backend const& backend, std::string_view label)
{
    auto record = record_of(backend, label);
    if (!record)
        return std::unexpected(record.error());
    char const* uri = webkit_web_view_get_uri((*record)->view);
    return std::string(uri ? uri : "");
}

std::expected<std::uint64_t, std::string> loads_finished(platform::Backend const& backend, std::string_view label)
{
    auto record = record_of(backend, label);
    if (!record)
        return std::unexpected(record.error());
    return (*record)->loads_finished;
}

std::expected<std::uint64_t, std::string> refused_navigations(
    platform::Backend const& backend, std::string_view label)
{
    auto record = record_of(backend, label);
    if (!record)
        return std::unexpected(record.error());
    return (*record)->refused_navigations;
}

std::expected<std::uint64_t, std::string> handed_off_links(
    platform::Backend const& backend, std::string_view label)
{
    auto record = record_of(backend, label);
    if (!record)
        return std::unexpected(record.error());
    return (*record)->handed_off_links;
}

std::expected<bool, std::string> is_maximized(platform::Backend const& backend, std::string_view label)
{
    auto record = record_of(backend, label);
    if (!record)
        return std::unexpected(record.error());
    return gtk_window_is_maximized((*record)->window) != FALSE;
}

// Does nothing for a backend of another type.
void quit(platform::Backend& backend, int exit_code)
{
    if (auto* desktop = dynamic_cast<DesktopBackend*>(&backend))
        desktop->quit(exit_code);
}

} // namespace shell::desktop::testing
