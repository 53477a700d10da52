// Our windows as layer-shell overlays (gtk-layer-shell) where the compositor
// has the layer-shell protocol: above every window, placed by the compositor
// (centred, no anchors), the keyboard ours alone while shown if asked for.
// Elsewhere (X11, GNOME) the window stays an ordinary one. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>

namespace shell::desktop::wayland {

enum class OverlayKeyboard {
    Exclusive, // the prompt window: keys go to it while it is shown
    None,      // the indicator: it never takes the focus
};

enum class WindowForm {
    LayerOverlay,
    Ordinary,
};

// Whether GTK's own display has layer-shell (never on X11).
bool layer_shell_supported();

// Before the window is realized (first shown); fails once it is.
std::expected<WindowForm, std::string> make_overlay(GtkWindow* window, char const* name_space, OverlayKeyboard keyboard);

} // namespace shell::desktop::wayland
