/*
 * Turns a GTK window that is not yet realized into a layer-shell surface on the overlay layer, or
 * leaves it untouched where the protocol is missing, which counts as success with
 * WindowForm::Ordinary.
 */
#include "layer_shell.hpp"

#include <gtk-layer-shell.h>

namespace shell::desktop::wayland {

bool layer_shell_supported()
{
    return gtk_layer_is_supported();
}

std::expected<WindowForm, std::string> make_overlay(GtkWindow* window, char const* name_space, OverlayKeyboard keyboard)
{
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        return std::unexpected(std::string("a window becomes an overlay only before it is first shown"));
    if (!layer_shell_supported())
        return WindowForm::Ordinary;
    // Init comes first: the layer, namespace and keyboard calls configure the layer surface it
    // sets up.
    gtk_layer_init_for_window(window);
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_namespace(window, name_space);
    gtk_layer_set_keyboard_mode(window,
        keyboard == OverlayKeyboard::Exclusive ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    return WindowForm::LayerOverlay;
}

} // namespace shell::desktop::wayland
