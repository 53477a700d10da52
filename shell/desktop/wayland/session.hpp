// Which desktop session the program runs in, and which of the Wayland forms
// its compositor and its desktop portal offer.
#pragma once

#include <glib.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace shell::desktop::wayland {

enum class SessionKind {
    Wayland, // WAYLAND_DISPLAY set and XDG_SESSION_TYPE=wayland
    X11,     // otherwise, with DISPLAY set (XWayland in a Wayland session without WAYLAND_DISPLAY included)
    None,
};

// From the values of WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY (null: unset).
SessionKind session_kind(char const* wayland_display, char const* session_type, char const* display);
SessionKind session_kind_from_environment();

struct CompositorOffers {
    bool data_control { false }; // zwlr_data_control_manager_v1
    bool layer_shell { false };  // zwlr_layer_shell_v1

    bool operator==(CompositorOffers const&) const = default;
};

// The compositor named by WAYLAND_DISPLAY, asked on a connection of its own.
std::expected<CompositorOffers, std::string> compositor_offers(std::chrono::milliseconds within);

struct PortalOffers {
    std::optional<guint32> global_shortcuts; // the interface's version, none without it
    std::optional<guint32> remote_desktop;
    bool remote_keyboard { false }; // RemoteDesktop lists a keyboard among its device types
};

// The desktop portal on the session bus; fails when none answers.
std::expected<PortalOffers, std::string> portal_offers(std::chrono::milliseconds within);

} // namespace shell::desktop::wayland
