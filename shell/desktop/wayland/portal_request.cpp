/*
 * Carries calls to the desktop portal whose real answer comes later, as a Response signal on a
 * request object. start() subscribes to the expected path, sends the call and arms a deadline; a
 * Response, a failed call or the deadline ends in finish(), which runs the callback once, while
 * cancel() drops it unrun. A started request keeps itself alive through m_self until then. Signals
 * count only when they come from the portal name's current owner, held in one record for the
 * process. create_portal_session() builds on start(), whereas session_bus() and
 * portal_interface_version() block the caller.
 */
#include "portal_request.hpp"

#include <fmt/format.h>

#include <atomic>

namespace shell::desktop::wayland {

namespace {

std::string error_text(GError* error)
{
    // Cuts GDBus's own prefix in place: "GDBus.Error:org.freedesktop.DBus.Error.Failed: no"
    // becomes "no". Domain and code stay, and the caller still frees the error.
    g_dbus_error_strip_remote_error(error);
    return error->message;
}

// The portal's owner as the bus last told it, on the main thread: the bus
// tells a change of owner before any message the new owner sends.
struct PortalOwner {
    guint watch { 0 };
    std::string name;
};

PortalOwner& portal_owner()
{
    static PortalOwner owner;
    return owner;
}

} // namespace

void watch_portal_owner(GDBusConnection* connection)
{
    auto& owner = portal_owner();
    // One watch serves the whole process, on the connection of the first call; later calls change
    // nothing.
    if (owner.watch)
        return;
    owner.watch = g_bus_watch_name_on_connection(connection, k_portal_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, char const*, char const* unique, gpointer) { portal_owner().name = unique; },
        [](GDBusConnection*, char const*, gpointer) { portal_owner().name.clear(); }, nullptr, nullptr);
}

bool sent_by_portal(char const* sender)
{
    // An empty name means no owner is known, before the first report or after the portal left the
    // bus, and then no sender matches.
    auto const& owner = portal_owner().name;
    return sender && !owner.empty() && owner == sender;
}

std::optional<std::string> Variant::lookup_text(char const* key) const
{
    auto value = lookup(key);
    if (!value)
        return std::nullopt;
    // g_variant_get_string() reads both types, so a handle is accepted as plain text or as an
    // object path. A value of another type counts as absent.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
}

Variant Variant::lookup(char const* key) const
{
    // g_variant_lookup_value() needs a dictionary, so a null or differently typed value gives an
    // empty Variant here.
    if (!m_value || !g_variant_is_of_type(m_value, G_VARIANT_TYPE_VARDICT))
        return {};
    return Variant(g_variant_lookup_value(m_value, key, nullptr));
}

std::string sender_path_part(GDBusConnection* connection)
{
    // Gives the sender's element of a request path: the unique name ":1.42" becomes "1_42", as
    // object paths allow neither colon nor dot.
    std::string name = g_dbus_connection_get_unique_name(connection);
    if (!name.empty() && name.front() == ':')
        name.erase(0, 1);
    for (auto& c : name) {
        if (c == '.')
            c = '_';
    }
    return name;
}

std::string request_token()
{
    // Counts from 1 and never resets, so two requests of one process do not share a path even when
    // they overlap.
    static std::atomic<unsigned> counter { 0 };
    return fmt::format("morvantix_{}", ++counter);
}

std::shared_ptr<PortalRequest> PortalRequest::start(GDBusConnection* connection, char const* interface, char const* method,
    Parameters const& parameters, std::chrono::milliseconds deadline, Done done)
{
    auto request = std::shared_ptr<PortalRequest>(new PortalRequest(connection, method, std::move(done)));
    // The request owns itself from here, so it lives on if the caller drops the returned pointer.
    // finish() and cancel() break this cycle.
    request->m_self = request;
    request->m_within = deadline;
    watch_portal_owner(connection);
    auto const token = request_token();
    // Subscribed before the call, so that an answer sent at once is not missed.
    request->subscribe(fmt::format("{}/request/{}/{}", k_portal_object_path, sender_path_part(connection), token));
    // The deadline covers the wait for the Response too, which can last long after the method call
    // has returned. The raw pointer stays valid because finish() or the destructor destroys the
    // source.
    request->m_deadline = g_timeout_source_new(guint(deadline.count()));
    g_source_set_callback(request->m_deadline, on_deadline, request.get(), nullptr);
    g_source_attach(request->m_deadline, g_main_context_get_thread_default());
    request->m_cancellable = g_cancellable_new();
    // The same token goes into the parameters and into the path subscribed above; with different
    // ones the Response would arrive where nobody listens. on_reply() frees the heap-held
    // shared_ptr, which keeps the request alive until the call completes, even after finish() or
    // cancel().
    g_dbus_connection_call(connection, k_portal_bus_name, k_portal_object_path, interface, method, parameters(token.c_str()),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, int(deadline.count()), request->m_cancellable, on_reply,
        new std::shared_ptr<PortalRequest>(request));
    return request;
}

PortalRequest::PortalRequest(GDBusConnection* connection, std::string method, Done done)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_method(std::move(method))
    , m_done(std::move(done))
{
}

PortalRequest::~PortalRequest()
{
    unsubscribe();
    if (m_deadline) {
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
    }
    if (m_cancellable)
        g_object_unref(m_cancellable);
    g_object_unref(m_connection);
}

void PortalRequest::cancel()
{
    if (!m_done)
        return;
    // Holds the object until this function returns, since m_self may be the last reference.
    // Clearing m_done next turns a later finish() into a no-op, so the callback never runs.
    auto keep = std::move(m_self);
    m_done = nullptr;
    close_request();
    unsubscribe();
    if (m_cancellable)
        g_cancellable_cancel(m_cancellable);
}

void PortalRequest::subscribe(std::string const& path)
{
    // A request listens on one path at a time; on_reply() comes here again when the portal names
    // another.
    unsubscribe();
    m_path = path;
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, k_portal_bus_name, "org.freedesktop.portal.Request",
        "Response", m_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
}

void PortalRequest::unsubscribe()
{
    if (m_subscription) {
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        m_subscription = 0;
    }
}

void PortalRequest::close_request()
{
    if (m_path.empty())
        return;
    // Sent without a callback: nobody waits for the reply, and an error in it goes unnoticed.
    g_dbus_connection_call(m_connection, k_portal_bus_name, m_path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void PortalRequest::finish(std::expected<Variant, std::string> outcome)
{
    if (!m_done)
        return;
    // Both are moved out before the callback runs: it may drop the last outside reference or call
    // cancel(), which then finds no m_done and returns. Without keep, the object could be
    // destroyed in the middle of this function.
    auto keep = std::move(m_self);
    auto done = std::move(m_done);
    m_done = nullptr;
    unsubscribe();
    if (m_deadline) {
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
        m_deadline = nullptr;
    }
    done(std::move(outcome));
}

void PortalRequest::on_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the copy made in start() and frees it on every return path.
    std::unique_ptr<std::shared_ptr<PortalRequest>> holder(static_cast<std::shared_ptr<PortalRequest>*>(data));
    auto& request = **holder;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        auto text = error_text(error);
        g_error_free(error);
        // A cancelled call stays silent, because cancel() has already dropped the callback.
        if (!cancelled)
            request.finish(std::unexpected(fmt::format("the portal refused {}: {}", request.m_method, text)));
        return;
    }
    // Borrowed from reply, so it must be used before the unref below. The Response can overtake
    // this reply; m_done is then empty and no new subscription is made.
    char const* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than the predictable request paths name another one.
    if (request.m_done && handle && request.m_path != handle)
        request.subscribe(handle);
    g_variant_unref(reply);
}

void PortalRequest::on_response(GDBusConnection*, char const* sender, char const*, char const*, char const*, GVariant* parameters,
    gpointer data)
{
    // A signal from another sender is ignored, and the request goes on waiting.
    if (!sent_by_portal(sender))
        return;
    auto& request = *static_cast<PortalRequest*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return request.finish(std::unexpected(fmt::format("the portal answered {} with a malformed response", request.m_method)));
    guint32 code = 0;
    GVariant* results = nullptr;
    // The @ format hands out a new reference to the dictionary, which passes to owned.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    Variant owned(results);
    if (code == 0)
        return request.finish(std::move(owned));
    if (code == k_cancelled)
        return request.finish(std::unexpected(fmt::format("{} was cancelled", request.m_method)));
    request.finish(std::unexpected(fmt::format("the portal refused {}", request.m_method)));
}

gboolean PortalRequest::on_deadline(gpointer data)
{
    auto& request = *static_cast<PortalRequest*>(data);
    // Close goes out first, while the object surely exists: finish() may release its last
    // reference, so nothing touches request afterwards.
    request.close_request();
    request.finish(std::unexpected(fmt::format("the portal gave no answer to {} within {} ms", request.m_method, request.m_within.count())));
    return G_SOURCE_REMOVE;
}

GVariant* request_options(char const* handle_token, std::function<void(GVariantBuilder&)> const& add)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // handle_token decides the last element of the request path, so it must be the token start()
    // passed in. The returned value is floating, and the g_variant_new() that wraps it takes it
    // over.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
    if (add)
        add(options);
    return g_variant_builder_end(&options);
}

std::shared_ptr<PortalRequest> create_portal_session(GDBusConnection* connection, char const* interface, std::string session_token,
    std::function<void(GVariantBuilder&)> add, std::chrono::milliseconds deadline,
    std::function<void(std::expected<std::string, std::string>)> done)
{
    return PortalRequest::start(connection, interface, "CreateSession",
        [session_token, add = std::move(add)](char const* handle_token) {
            return g_variant_new("(@a{sv})", request_options(handle_token, [&](GVariantBuilder& options) {
                g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
                if (add)
                    add(options);
            }));
        },
        deadline,
        [done = std::move(done)](std::expected<Variant, std::string> outcome) {
            // Success needs both a zero response code and a session_handle in the results; an
            // answer without the handle is reported as an error.
            if (!outcome)
                return done(std::unexpected(outcome.error()));
            auto handle = outcome->lookup_text("session_handle");
            if (!handle)
                return done(std::unexpected(std::string("the portal opened no session")));
            done(*handle);
        });
}

std::expected<GDBusConnection*, std::string> session_bus()
{
    GError* error = nullptr;
    // Blocks until connected. The caller receives its own reference to the connection GLib shares
    // across the process.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        auto text = fmt::format("cannot reach the session bus: {}", error->message);
        g_error_free(error);
        return std::unexpected(text);
    }
    return connection;
}

// Three outcomes: a number, nullopt when the portal answers but lacks the interface or gives a
// version that is not a uint32, and an error when the call fails otherwise, for instance by
// running past within. Blocks the calling thread for that time at most.
std::expected<std::optional<guint32>, std::string> portal_interface_version(GDBusConnection* connection, char const* interface,
    std::chrono::milliseconds within)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, k_portal_bus_name, k_portal_object_path, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, int(within.count()), nullptr, &error);
    if (!reply) {
        // A portal without the interface answers that it has no such property.
        bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY);
        auto text = error_text(error);
        g_error_free(error);
        if (missing)
            return std::nullopt;
        return std::unexpected(fmt::format("the desktop portal did not answer: {}", text));
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<guint32> version;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        version = g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
}

} // namespace shell::desktop::wayland
