// The tray: an Ayatana AppIndicator carrying a GTK menu, which reaches
// StatusNotifier hosts as a dbusmenu. Where no such host runs, the indicator
// falls back to an XEmbed status icon of ours, whose activation we report.
#include "desktop_backend.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <gdk/gdkx.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <memory>

namespace shell::desktop {

struct TrayRecord {
    std::weak_ptr<DesktopBackend*> backend;
    std::string id;
    std::string title;
    bool menu_on_left_click { true };
    GdkPixbuf* pixbuf { nullptr };
    AppIndicator* indicator { nullptr };
    // Held while the indicator lives (see create_tray).
    GDBusConnection* session_bus { nullptr };
    std::string icon_dir;
    std::string icon_file;

    TrayRecord() = default;
    TrayRecord(TrayRecord const&) = delete;
    TrayRecord& operator=(TrayRecord const&) = delete;
    ~TrayRecord();
};

namespace {

constexpr char const* k_record_key = "morvantix-tray-record";

struct ItemBinding {
    std::weak_ptr<DesktopBackend*> backend;
    std::string tray_id;
    std::string id;
};

TrayRecord* record_of(AppIndicator* indicator)
{
    return static_cast<TrayRecord*>(g_object_get_data(G_OBJECT(indicator), k_record_key));
}

void deliver(std::weak_ptr<DesktopBackend*> const& backend, TrayEvent const& event)
{
    auto alive = backend.lock();
    if (!alive)
        return;
    if (platform::Host* host = (*alive)->host())
        host->handle_tray_event(event);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void pop_up_menu(AppIndicator* indicator, GtkStatusIcon* status_icon, guint button, guint32 time)
{
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (!menu)
        return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
}

void on_status_icon_activate(GtkStatusIcon* status_icon, gpointer data)
{
    guarded_void("tray icon activation", [&] {
        auto* indicator = static_cast<AppIndicator*>(data);
        TrayRecord* record = record_of(indicator);
        if (!record)
            return;
        // The host reports the click as the one activation; the menu opens on it too.
        deliver(record->backend, TrayEvent { TrayEvent::Kind::LeftClickUp, record->id, {} });
        if (record->menu_on_left_click)
            pop_up_menu(indicator, status_icon, 1, gtk_get_current_event_time());
    });
}

void on_status_icon_popup(GtkStatusIcon* status_icon, guint button, guint time, gpointer data)
{
    guarded_void("tray icon menu", [&] { pop_up_menu(static_cast<AppIndicator*>(data), status_icon, button, time); });
}

// The indicator asks for this when it finds no StatusNotifier host.
GtkStatusIcon* fall_back_to_status_icon(AppIndicator* indicator)
{
    return guarded<GtkStatusIcon*>("tray fallback", nullptr, [&]() -> GtkStatusIcon* {
        TrayRecord* record = record_of(indicator);
        if (!record)
            return nullptr;
        // The status icon is an XEmbed tray's: a Wayland session has none.
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            return nullptr;
        GtkStatusIcon* status_icon = gtk_status_icon_new_from_pixbuf(record->pixbuf);
        gtk_status_icon_set_title(status_icon, record->title.c_str());
        gtk_status_icon_set_tooltip_text(status_icon, record->title.c_str());
        g_signal_connect(status_icon, "activate", G_CALLBACK(on_status_icon_activate), indicator);
        g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_status_icon_popup), indicator);
        gtk_status_icon_set_visible(status_icon, TRUE);
        return status_icon;
    });
}

void drop_status_icon(AppIndicator*, GtkStatusIcon* status_icon)
{
    if (!status_icon)
        return;
    g_signal_handlers_disconnect_matched(status_icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
        reinterpret_cast<gpointer>(on_status_icon_activate), nullptr);
    g_signal_handlers_disconnect_matched(status_icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
        reinterpret_cast<gpointer>(on_status_icon_popup), nullptr);
    gtk_status_icon_set_visible(status_icon, FALSE);
    g_object_unref(status_icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

} // namespace

} // namespace shell::desktop

// An indicator whose fallback is our own status icon, so that its activation
// can reach the program (the library's own fallback only opens the menu).
extern "C" {

struct MorvantixTrayIndicator {
    AppIndicator parent;
};

struct MorvantixTrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(MorvantixTrayIndicator, morvantix_tray_indicator, APP_INDICATOR_TYPE)

static void morvantix_tray_indicator_class_init(MorvantixTrayIndicatorClass* klass)
{
    AppIndicatorClass* indicator_class = APP_INDICATOR_CLASS(klass);
    indicator_class->fallback = shell::desktop::fall_back_to_status_icon;
    indicator_class->unfallback = shell::desktop::drop_status_icon;
}

static void morvantix_tray_indicator_init(MorvantixTrayIndicator*)
{
}

} // extern "C"

namespace shell::desktop {

TrayRecord::~TrayRecord()
{
    if (indicator) {
        g_object_set_data(G_OBJECT(indicator), k_record_key, nullptr);
        g_object_unref(indicator);
    }
    if (session_bus)
        g_object_unref(session_bus);
    if (pixbuf)
        g_object_unref(pixbuf);
    if (!icon_file.empty())
        g_unlink(icon_file.c_str());
    if (!icon_dir.empty())
        g_rmdir(icon_dir.c_str());
}

namespace {

// DBusMenu and GTK mnemonic labels read "_" as the mnemonic marker; doubled,
// every text shows as it is and no entry gets a mnemonic.
std::string label_text(std::string const& text)
{
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), gssize(text.size())), g_free);
    std::string label;
    for (char const* c = valid.get(); *c; ++c) {
        if (*c == '_')
            label += '_';
        label += *c;
    }
    return label;
}

void on_item_activate(GtkMenuItem*, gpointer data)
{
    guarded_void("tray menu item", [&] {
        auto const* binding = static_cast<ItemBinding const*>(data);
        deliver(binding->backend, TrayEvent { TrayEvent::Kind::MenuItem, binding->tray_id, binding->id });
    });
}

void release_binding(gpointer data, GClosure*)
{
    delete static_cast<ItemBinding*>(data);
}

GtkWidget* build_menu(std::vector<MenuEntry> const& entries, std::weak_ptr<DesktopBackend*> const& backend,
    std::string const& tray_id)
{
    GtkWidget* menu = gtk_menu_new();
    for (auto const& entry : entries) {
        GtkWidget* widget = nullptr;
        switch (entry.kind) {
        case MenuEntry::Kind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case MenuEntry::Kind::Submenu:
            widget = gtk_menu_item_new_with_mnemonic(label_text(entry.text).c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(entry.entries, backend, tray_id));
            break;
        case MenuEntry::Kind::Item:
            widget = gtk_menu_item_new_with_mnemonic(label_text(entry.text).c_str());
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                new ItemBinding { backend, tray_id, entry.id }, release_binding, GConnectFlags(0));
            break;
        }
        gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

std::expected<GdkPixbuf*, std::string> decode_png(std::string const& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return std::unexpected(std::string("Failed to decode the tray icon: no PNG loader"));
    GError* error = nullptr;
    bool const written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), &error);
    // A loader is closed exactly once, also after a failed write.
    bool const closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        std::string message = error ? error->message : "no image";
        g_clear_error(&error);
        g_object_unref(loader);
        return std::unexpected("Failed to decode the tray icon: " + message);
    }
    g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The indicator's id names its D-Bus object, so only [A-Za-z0-9_-] go in.
std::string indicator_id(std::string_view tray_id)
{
    char const* program = g_get_prgname();
    std::string id = std::string(program && *program ? program : "tray") + "-" + std::string(tray_id);
    for (char& c : id) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '_')
            c = '_';
    }
    return id;
}

} // namespace

std::expected<void, std::string> DesktopBackend::create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu)
{
    if (icon.id.empty())
        return std::unexpected(std::string("a tray icon needs an id"));
    if (has_tray(icon.id))
        return std::unexpected("a tray icon with the id `" + icon.id + "` already exists");
    if (auto ready = ensure_toolkit(); !ready)
        return std::unexpected(ready.error());
    auto pixbuf = decode_png(icon.png);
    if (!pixbuf)
        return std::unexpected(pixbuf.error());

    auto record = std::make_shared<TrayRecord>();
    record->backend = m_self;
    record->id = icon.id;
    record->menu_on_left_click = icon.menu_on_left_click;
    record->pixbuf = *pixbuf;
    std::string const name = indicator_id(icon.id);
    record->title = icon.tooltip.empty() ? name : icon.tooltip;

    // StatusNotifier hosts load the icon by name from the theme path we name,
    // so the image lives as a file in a folder only this user can read.
    std::string const dir = std::string(g_get_user_runtime_dir()) + "/" + name;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return std::unexpected("Failed to write the tray icon: cannot create " + dir);
    record->icon_dir = dir;
    std::string const file = dir + "/" + name + ".png";
    GError* error = nullptr;
    if (!g_file_set_contents(file.c_str(), icon.png.data(), gssize(icon.png.size()), &error)) {
        std::string message = error ? error->message : file;
        g_clear_error(&error);
        return std::unexpected("Failed to write the tray icon: " + message);
    }
    record->icon_file = file;

    // The indicator asks for the session bus and watches the watcher's name
    // at the same time; told of the name first, it never registers. With the
    // process's connection made here, its own request is answered at once,
    // before the name's owner can be.
    record->session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    record->indicator = APP_INDICATOR(g_object_new(morvantix_tray_indicator_get_type(), "id", name.c_str(),
        "category", "ApplicationStatus", "icon-name", name.c_str(), "icon-theme-path", dir.c_str(), nullptr));
    g_object_set_data(G_OBJECT(record->indicator), k_record_key, record.get());
    app_indicator_set_title(record->indicator, record->title.c_str());
    app_indicator_set_menu(record->indicator, GTK_MENU(build_menu(menu, m_self, icon.id)));
    // The default status, passive, keeps the indicator hidden.
    app_indicator_set_status(record->indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_trays.push_back(std::move(record));
    return {};
}

std::expected<void, std::string> DesktopBackend::set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu)
{
    auto it = std::ranges::find_if(m_trays, [&](auto const& record) { return record->id == tray_id; });
    if (it == m_trays.end())
        return std::unexpected("tray not found: " + std::string(tray_id));
    AppIndicator* indicator = (*it)->indicator;
    GtkMenu* previous = app_indicator_get_menu(indicator);
    if (previous)
        g_object_ref(previous);
    // The indicator and its D-Bus object stay; only the menu behind them changes.
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(menu, m_self, (*it)->id)));
    if (previous) {
        // GTK's toplevel list still holds a menu the indicator let go of.
        gtk_widget_destroy(GTK_WIDGET(previous));
        g_object_unref(previous);
    }
    return {};
}

bool DesktopBackend::has_tray(std::string_view tray_id) const
{
    return std::ranges::any_of(m_trays, [&](auto const& record) { return record->id == tray_id; });
}

} // namespace shell::desktop
