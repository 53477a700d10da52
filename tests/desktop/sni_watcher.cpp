// A StatusNotifierWatcher double for the tray check: owns the watcher's name on
// the session bus, claims that a host is present, and prints one line per item
// that registers ("ITEM <bus name><object path>"), so the check finds the menu.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Answers on the session bus just enough for a tray item to find a tray, and reports who came. The
// bus connection triggers on_bus, which exports the object; getting the name prints the ready
// line, and losing it ends the process. From then on on_method appends each registered item to
// g_items, prints it and emits the signal, and on_property reads that list back. These callbacks
// run in the one main loop, so the list needs no lock.
constexpr char const* k_interface_xml = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                                        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                                        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                                        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                                        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                                        "<property name='ProtocolVersion' type='i' access='read'/>"
                                        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                                        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
                                        "<signal name='StatusNotifierHostRegistered'/>"
                                        "</interface></node>";

std::vector<std::string> g_items;

void print_line(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_method(GDBusConnection* connection, char const* sender, char const* path, char const* interface,
    char const* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        char const* argument = nullptr;
        // The &s borrows the string from parameters, so it is copied into item and not freed here.
        g_variant_get(parameters, "(&s)", &argument);
        // The argument is an object path on the caller's connection, or a bus name.
        std::string item = argument[0] == '/' ? std::string(sender) + argument : std::string(argument) + "/StatusNotifierItem";
        // From sender ":1.7" the argument "/Item" gives ":1.7/Item", while "org.example.Tray"
        // gives "org.example.Tray/StatusNotifierItem".
        g_items.push_back(item);
        print_line("ITEM " + item);
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, "StatusNotifierItemRegistered",
            g_variant_new("(s)", item.c_str()), nullptr);
    }
    // Host registrations get this empty reply too; without one the caller would wait until its
    // call times out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**, gpointer)
{
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // Only the item list is left here, as GDBus turns away names that the XML doesn't declare. The
    // type is given up front so that an empty list is valid too.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (auto const& item : g_items)
        g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

GDBusInterfaceVTable const k_vtable { on_method, on_property, nullptr, {} };

void on_bus(GDBusConnection* connection, char const*, gpointer)
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_interface_xml, nullptr);
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &k_vtable, nullptr,
        nullptr, nullptr);
    // Registering keeps its own reference to the interface description, so node can go.
    g_dbus_node_info_unref(node);
}

void on_name_acquired(GDBusConnection*, char const*, gpointer)
{
    print_line("WATCHER READY");
}

void on_name_lost(GDBusConnection*, char const*, gpointer)
{
    // Also reached when there is no session bus or another process already owns the name.
    print_line("WATCHER LOST ITS NAME");
    std::exit(1);
}

} // namespace

int main()
{
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
        on_name_acquired, on_name_lost, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
