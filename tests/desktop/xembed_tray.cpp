// An XEmbed system tray double for the tray check: owns _NET_SYSTEM_TRAY_S0,
// announces itself, embeds each icon that asks to dock, and prints where an
// embedded icon sits on the screen and its window
// ("ICON <x> <y> <width> <height> <window id>"), so the check can click it.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

constexpr long k_request_dock = 0;

GtkWidget* g_box = nullptr;
Atom g_opcode = None;

void print_line(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reported once the icon's own window is inside the socket and laid out.
void report(GtkWidget* socket)
{
    GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket));
    GdkWindow* window = gtk_widget_get_window(socket);
    GtkAllocation allocation;
    gtk_widget_get_allocation(socket, &allocation);
    if (!plug || !window || allocation.width <= 1)
        return;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    // Without its own window a socket draws at its allocation inside the toplevel.
    if (!gtk_widget_get_has_window(socket)) {
        x += allocation.x;
        y += allocation.y;
    }
    print_line("ICON " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(allocation.width) + " "
        + std::to_string(allocation.height) + " " + std::to_string(GDK_WINDOW_XID(plug)));
}

void on_plug_added(GtkSocket* socket, gpointer)
{
    report(GTK_WIDGET(socket));
}

void on_size_allocate(GtkWidget* socket, GdkRectangle*, gpointer)
{
    report(socket);
}

void dock(Window icon)
{
    GtkWidget* socket = gtk_socket_new();
    gtk_widget_set_size_request(socket, 32, 32);
    g_signal_connect(socket, "plug-added", G_CALLBACK(on_plug_added), nullptr);
    g_signal_connect(socket, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
    gtk_box_pack_start(GTK_BOX(g_box), socket, FALSE, FALSE, 0);
    gtk_widget_show(socket);
    gtk_socket_add_id(GTK_SOCKET(socket), icon);
    print_line("DOCKED");
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer)
{
    auto* event = static_cast<XEvent*>(native);
    if (event->type != ClientMessage || event->xclient.message_type != g_opcode)
        return GDK_FILTER_CONTINUE;
    if (event->xclient.data.l[1] == k_request_dock)
        dock(Window(event->xclient.data.l[2]));
    return GDK_FILTER_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "xembed tray");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 40);
    g_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), g_box);
    gtk_widget_show_all(window);

    GdkWindow* gdk_window = gtk_widget_get_window(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    Window const own = GDK_WINDOW_XID(gdk_window);
    Window const root = DefaultRootWindow(display);
    Atom const selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    g_opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    gdk_window_add_filter(gdk_window, on_event, nullptr);

    XSetSelectionOwner(display, selection, own, CurrentTime);
    if (XGetSelectionOwner(display, selection) != own) {
        print_line("ANOTHER TRAY RUNS");
        return 1;
    }
    // Icons that started before us wait for this announcement.
    XClientMessageEvent manager {};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(display, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = long(selection);
    manager.data.l[2] = long(own);
    XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XFlush(display);
    print_line("TRAY READY");
    gtk_main();
}
