/*
 * Tells from the environment which kind of session this is, and asks the compositor and the
 * desktop portal what they offer. The two questions are independent of each other: each blocks its
 * caller while it waits and keeps nothing for the next call. A form that is lacking comes back as
 * false or none, apart from the error returned when the asking itself failed.
 */
#include "session.hpp"

#include "display_wait.hpp"
#include "portal_request.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace shell::desktop::wayland {

namespace {

// A variable set to the empty string counts as unset.
bool is_set(char const* value)
{
    return value && *value;
}

} // namespace

SessionKind session_kind(char const* wayland_display, char const* session_type, char const* display)
{
    // WAYLAND_DISPLAY alone is not enough: with the type "x11" and DISPLAY ":0" the result is X11,
    // and without DISPLAY it is None.
    if (is_set(wayland_display) && session_type && std::string_view(session_type) == "wayland")
        return SessionKind::Wayland;
    if (is_set(display))
        return SessionKind::X11;
    return SessionKind::None;
}

SessionKind session_kind_from_environment()
{
    return session_kind(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"));
}

std::expected<CompositorOffers, std::string> compositor_offers(std::chrono::milliseconds within)
{
    auto display = connect_display();
    if (!display)
        return std::unexpected(display.error());
    CompositorOffers offers;
    // Static because libwayland keeps the pointer. The empty global_remove is needed too, as
    // libwayland aborts on an event without a handler.
    static wl_registry_listener const listener {
        .global = [](void* data, wl_registry*, std::uint32_t, char const* interface, std::uint32_t) {
            auto& found = *static_cast<CompositorOffers*>(data);
            if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
                found.data_control = true;
            else if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
                found.layer_shell = true;
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display->get());
    wl_registry_add_listener(registry, &listener, &offers);
    auto listed = roundtrip(display->get(), within);
    // Destroyed before the result is looked at, so that failure and success both let go of it.
    wl_registry_destroy(registry);
    if (!listed)
        return std::unexpected(listed.error());
    return offers;
}

std::expected<PortalOffers, std::string> portal_offers(std::chrono::milliseconds within)
{
    auto bus = session_bus();
    if (!bus)
        return std::unexpected(bus.error());
    GDBusConnection* connection = *bus;
    PortalOffers offers;
    auto shortcuts = portal_interface_version(connection, "org.freedesktop.portal.GlobalShortcuts", within);
    // After a failed first question the second is not asked but takes over its error, so a silent
    // portal costs one wait instead of two.
    auto remote = shortcuts ? portal_interface_version(connection, "org.freedesktop.portal.RemoteDesktop", within) : shortcuts;
    if (!shortcuts || !remote) {
        g_object_unref(connection);
        return std::unexpected(!shortcuts ? shortcuts.error() : remote.error());
    }
    offers.global_shortcuts = *shortcuts;
    offers.remote_desktop = *remote;
    if (offers.remote_desktop) {
        // A failure here is not passed on: it leaves remote_keyboard false and the versions found
        // above still count.
        GVariant* reply = g_dbus_connection_call_sync(connection, k_portal_bus_name, k_portal_object_path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "AvailableDeviceTypes"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, int(within.count()), nullptr, nullptr);
        if (reply) {
            GVariant* types = nullptr;
            // This hands out a reference to the inner value besides the reply's own, so both are
            // released.
            g_variant_get(reply, "(v)", &types);
            offers.remote_keyboard = g_variant_is_of_type(types, G_VARIANT_TYPE_UINT32) && (g_variant_get_uint32(types) & 1) != 0;
            g_variant_unref(types);
            g_variant_unref(reply);
        }
    }
    g_object_unref(connection);
    return offers;
}

} // namespace shell::desktop::wayland
