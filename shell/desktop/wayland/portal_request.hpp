// Calls on the xdg desktop portal (org.freedesktop.portal.Desktop) whose
// answer comes later, as the Response signal of a Request object; GDBus on
// the thread-default main context of the caller (the GTK main loop).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell::desktop::wayland {

inline constexpr char const* k_portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr char const* k_portal_object_path = "/org/freedesktop/portal/desktop";

// A GVariant reference of our own.
class Variant {
public:
    Variant() = default;
    // Takes over the caller's reference (sinks a floating value).
    explicit Variant(GVariant* value)
        : m_value(value ? g_variant_take_ref(value) : nullptr)
    {
    }
    ~Variant()
    {
        if (m_value)
            g_variant_unref(m_value);
    }
    Variant(Variant const& other)
        : m_value(other.m_value ? g_variant_ref(other.m_value) : nullptr)
    {
    }
    Variant(Variant&& other) noexcept
        : m_value(std::exchange(other.m_value, nullptr))
    {
    }
    Variant& operator=(Variant other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }

    GVariant* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }

    // A text ('s' or 'o') of an a{sv} dictionary.
    std::optional<std::string> lookup_text(char const* key) const;
    // A value of an a{sv} dictionary.
    Variant lookup(char const* key) const;

private:
    GVariant* m_value { nullptr };
};

// Our unique bus name as the portal puts it in object paths (":1.42" -> "1_42").
std::string sender_path_part(GDBusConnection* connection);

// Main thread: from the first call on, the portal's owner on the bus is
// watched (the unique name that holds org.freedesktop.portal.Desktop now).
// Call it before the first call on the portal whose signals are taken.
void watch_portal_owner(GDBusConnection* connection);
// Main thread: whether a signal's sender is the portal's owner now. A
// signal taken by the portal's name is checked by its sender too, so that
// no other peer on the bus can pass for the portal.
bool sent_by_portal(char const* sender);

// A fresh token for handle_token and session_handle_token.
std::string request_token();

// One call on a portal interface and the Response it announces. `parameters`
// builds the call's arguments with the handle token the request must carry
// in its options. `done` is called once on the caller's main context: with
// the response's results (a{sv}) when the portal answered 0, else with the
// reason: the portal's error, "cancelled" (1), the portal's refusal (2) or no
// response before the deadline (the request is closed then).
class PortalRequest : public std::enable_shared_from_this<PortalRequest> {
public:
    using Done = std::function<void(std::expected<Variant, std::string>)>;
    using Parameters = std::function<GVariant*(char const* handle_token)>;

    static std::shared_ptr<PortalRequest> start(GDBusConnection* connection, char const* interface, char const* method,
        Parameters const& parameters, std::chrono::milliseconds deadline, Done done);
    ~PortalRequest();
    PortalRequest(PortalRequest const&) = delete;
    PortalRequest& operator=(PortalRequest const&) = delete;

    // From now on `done` is not called; the portal's request is closed.
    void cancel();

    // The response code that counts as cancelled by the user.
    static constexpr guint32 k_cancelled = 1;

private:
    PortalRequest(GDBusConnection* connection, std::string method, Done done);

    void subscribe(std::string const& path);
    void unsubscribe();
    void finish(std::expected<Variant, std::string> outcome);
    void close_request();

    static void on_reply(GObject* source, GAsyncResult* result, gpointer data);
    static void on_response(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data);
    static gboolean on_deadline(gpointer data);

    GDBusConnection* m_connection;
    std::string m_method;
    Done m_done;
    std::string m_path;
    guint m_subscription { 0 };
    GSource* m_deadline { nullptr };
    GCancellable* m_cancellable { nullptr };
    std::chrono::milliseconds m_within { 0 };
    std::shared_ptr<PortalRequest> m_self; // while the portal may still answer
};

// The options of a portal request: its handle token, and what `add` puts in.
GVariant* request_options(char const* handle_token, std::function<void(GVariantBuilder&)> const& add = {});

// CreateSession on a portal interface with this session token and the
// options `add` puts in; `done` gets the new session's object path.
std::shared_ptr<PortalRequest> create_portal_session(GDBusConnection* connection, char const* interface, std::string session_token,
    std::function<void(GVariantBuilder&)> add, std::chrono::milliseconds deadline,
    std::function<void(std::expected<std::string, std::string>)> done);

// A new reference to the session bus.
std::expected<GDBusConnection*, std::string> session_bus();

// The version of a portal interface, none when the portal lacks it.
std::expected<std::optional<guint32>, std::string> portal_interface_version(GDBusConnection* connection,
    char const* interface, std::chrono::milliseconds within);

} // namespace shell::desktop::wayland
