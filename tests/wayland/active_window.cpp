/*
 * Loads a script into KWin that calls back over the session bus with the active window's resource
 * class, and keeps the reports in order. watch() exports the object and requests the bus name
 * before it writes, loads and runs the script, because the script reports as soon as it runs. The
 * calls arrive in on_call, which appends under the mutex that the two readers also take. The
 * destructor undoes only the steps that were reached, so a watch() that fails halfway cleans up by
 * dropping its object.
 */
#include "active_window.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace wayland_test {

namespace {

constexpr char const* k_name = "org.morvantix.WaylandTest";
constexpr char const* k_interface = "org.morvantix.WaylandTest";
constexpr char const* k_plugin = "morvantix_active_window";

constexpr char const* k_introspection = R"(<node>
  <interface name="org.morvantix.WaylandTest">
    <method name="Active"><arg type="s" name="resource_class" direction="in"/></method>
  </interface>
</node>)";

// The bus name, interface and method are spelled out again here and must match the constants
// above. The last line reports the window already active, for which no activation signal would
// come.
constexpr char const* k_script = R"(function report(window) {
    callDBus("org.morvantix.WaylandTest", "/", "org.morvantix.WaylandTest", "Active",
        window ? String(window.resourceClass) : "");
}
workspace.clientActivated.connect(report);
report(workspace.activeClient);
)";

// Blocks for up to 10 seconds. The caller owns the reply and must unref it; floating parameters
// are consumed by the call.
std::expected<GVariant*, std::string> call(GDBusConnection* connection, char const* path, char const* interface, char const* method,
    GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.kde.KWin", path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!reply) {
        auto text = fmt::format("KWin refused {}: {}", method, error->message);
        g_error_free(error);
        return std::unexpected(text);
    }
    return reply;
}

} // namespace

void ActiveWindow::on_call(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto& self = *static_cast<ActiveWindow*>(data);
    char const* resource_class = nullptr;
    // "&s" lends a pointer into parameters, so the string is copied into the reports before this
    // returns.
    g_variant_get(parameters, "(&s)", &resource_class);
    {
        std::lock_guard lock(self.m_mutex);
        self.m_reports.emplace_back(resource_class);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::expected<std::unique_ptr<ActiveWindow>, std::string> ActiveWindow::watch()
{
    // The constructor is private, out of make_unique's reach. The object's address is handed to
    // GDBus below, so it has to stay put.
    auto watch = std::unique_ptr<ActiveWindow>(new ActiveWindow());
    GError* error = nullptr;
    watch->m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!watch->m_connection) {
        auto text = std::string(error->message);
        g_error_free(error);
        return std::unexpected(text);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    static GDBusInterfaceVTable const vtable { .method_call = on_call, .get_property = nullptr, .set_property = nullptr, .padding = {} };
    watch->m_object = g_dbus_connection_register_object(watch->m_connection, "/", node->interfaces[0], &vtable, watch.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    watch->m_name = g_bus_own_name_on_connection(watch->m_connection, k_name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);

    watch->m_script_path = fmt::format("{}/{}.js", std::getenv("XDG_RUNTIME_DIR"), k_plugin);
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before KWin is asked to load it.
    std::ofstream(watch->m_script_path) << k_script;
    auto loaded = call(watch->m_connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
        g_variant_new("(ss)", watch->m_script_path.c_str(), k_plugin));
    if (!loaded)
        return std::unexpected(loaded.error());
    gint32 id = -1;
    g_variant_get(*loaded, "(i)", &id);
    g_variant_unref(*loaded);
    if (id < 0)
        return std::unexpected(std::string("KWin did not load the test's script"));
    // Set before the run, so a script that loads but fails to run is still unloaded.
    watch->m_loaded = true;
    // The id from loadScript names the script's object: id 3 is run at "/3".
    auto ran = call(watch->m_connection, fmt::format("/{}", id).c_str(), "org.kde.kwin.Script", "run", nullptr);
    if (!ran)
        return std::unexpected(ran.error());
    g_variant_unref(*ran);
    return watch;
}

ActiveWindow::~ActiveWindow()
{
    // The connection is released last because the steps before it still use it; an id of 0 means
    // that step was never reached.
    if (m_loaded) {
        if (auto unloaded = call(m_connection, "/Scripting", "org.kde.kwin.Scripting", "unloadScript", g_variant_new("(s)", k_plugin)))
            g_variant_unref(*unloaded);
    }
    if (!m_script_path.empty())
        ::unlink(m_script_path.c_str());
    if (m_name)
        g_bus_unown_name(m_name);
    if (m_object)
        g_dbus_connection_unregister_object(m_connection, m_object);
    if (m_connection)
        g_object_unref(m_connection);
}

std::string ActiveWindow::current() const
{
    std::lock_guard lock(m_mutex);
    // An empty string can mean no active window or no report yet; reports() tells the two apart.
    return m_reports.empty() ? std::string() : m_reports.back();
}

std::vector<std::string> ActiveWindow::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

} // namespace wayland_test
