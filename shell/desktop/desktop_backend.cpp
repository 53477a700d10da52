// The desktop backend's loop, shared web context, pushes and window records.
#include "desktop_backend.hpp"
#include "page_channel.hpp"
#include "web_data.hpp"
#include "x11_clipboard.hpp"
#include "x11_hotkeys.hpp"
#include "wayland_invocation.hpp"
#include "x11_invocation.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace shell::desktop {

namespace {

using QueueHandle = std::shared_ptr<MainQueue>;

void release_queue_handle(gpointer data)
{
    delete static_cast<QueueHandle*>(data);
}

void apply_default_icon(Icon const& icon)
{
    std::size_t const expected_size = std::size_t(icon.width) * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected_size)
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
        int(icon.height), int(icon.width) * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

} // namespace

bool webkit_console_requested()
{
    char const* value = std::getenv("MORVANTIX_WEBKIT_CONSOLE");
    return value && std::strcmp(value, "1") == 0;
}

void report_exception(char const* where) noexcept
{
    try {
        throw;
    } catch (std::exception const& error) {
        std::fprintf(stderr, "desktop backend: exception in %s: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "desktop backend: unknown exception in %s\n", where);
    }
}

UriKind classify_uri(char const* uri)
{
    return page_channel::is_embedded(uri) ? UriKind::Embedded : UriKind::Foreign;
}

void MainQueue::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(fn));
        if (m_scheduled)
            return;
        m_scheduled = true;
    }
    // One idle source drains every queued item, so order never depends on GLib's source order.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new QueueHandle(shared_from_this()), release_queue_handle);
}

gboolean MainQueue::drain(gpointer data)
{
    auto& self = *static_cast<QueueHandle*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_items);
        self->m_scheduled = false;
    }
    for (auto& fn : batch)
        guarded_void("posted task", fn);
    return G_SOURCE_REMOVE;
}

DesktopBackend::DesktopBackend()
{
    // Its connections open on first use; in a Wayland session the toolkit's start replaces it.
    if (!in_wayland_session())
        m_invocation = std::make_unique<X11Invocation>(*this);
}

DesktopBackend::~DesktopBackend()
{
    if (m_waiting_pages_check)
        g_source_remove(m_waiting_pages_check);
    m_self.reset();
    m_host = nullptr;
    m_invocation.reset();
    m_trays.clear();
    auto windows = std::move(m_windows);
    m_windows.clear();
    for (auto& record : windows) {
        g_signal_handlers_disconnect_by_data(record->window, record.get());
        g_signal_handlers_disconnect_by_data(record->view, record.get());
        gtk_widget_destroy(GTK_WIDGET(record->window));
    }
    if (m_settings)
        g_object_unref(m_settings);
    if (m_content)
        g_object_unref(m_content);
    if (m_context)
        g_object_unref(m_context);
}

std::expected<void, std::string> DesktopBackend::ensure_toolkit()
{
    if (m_toolkit_ready)
        return {};
    // Under XWayland no grab fires, no simulated key arrives and no clipboard
    // change is seen while a Wayland window has the focus: a Wayland session
    // gets GTK on its Wayland backend and the invocation's Wayland forms.
    bool const wayland = in_wayland_session();
    gdk_set_allowed_backends(wayland ? "wayland" : "x11");
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string(wayland ? "cannot open the Wayland display" : "cannot open the X display"));
    m_toolkit_ready = true;
    if (wayland)
        m_invocation = std::make_unique<WaylandInvocation>(*this);
    else if (!m_invocation)
        m_invocation = std::make_unique<X11Invocation>(*this);
    return {};
}

namespace {

// What the web process may hold before it gives memory back. Our three pages
// need about 50 MB of private memory; WebKit's default budget is the machine's
// memory (up to 3 GB), so caches, compiled code and garbage of a program that
// lives in the tray all day could grow far past that. Above half of the budget
// the process drops its caches, above 70 % it also collects garbage and drops
// compiled code; it is never ended for its size. Each look reads the
// process's memory map and releases what it can, which an idle program pays
// for: looking every 30 s, what a burst of work left is given back within
// half a minute, and a shown main window idles at about 0.2 s of the web
// process's CPU a minute (every 10 s: about 0.5 s, four times the floor's).
// (A translucent window drawn by a software GL compositor adds some 50 MB of
// buffers that no release can give back; the process then releases what it
// can at every look.)
constexpr guint k_web_memory_budget_mb = 100;
constexpr double k_web_memory_conservative = 0.5;
constexpr double k_web_memory_strict = 0.7;
constexpr double k_web_memory_poll_seconds = 30;

WebKitWebContext* new_web_context()
{
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, k_web_memory_budget_mb);
    // The conservative threshold must stay below the strict one at every step.
    webkit_memory_pressure_settings_set_strict_threshold(memory, k_web_memory_strict);
    webkit_memory_pressure_settings_set_conservative_threshold(memory, k_web_memory_conservative);
    webkit_memory_pressure_settings_set_poll_interval(memory, k_web_memory_poll_seconds);
    auto* context
        = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return context;
}

} // namespace

WebKitSettings* new_page_settings()
{
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Our pages are forms and lists: drawn on the CPU into a bitmap the window
    // shows, they need no GL compositor, whose buffers and software GL cost the
    // web process more than half again its memory and make a redraw dearer.
    // (A translucent window's view is the exception; see window_style.cpp.)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, webkit_console_requested() ? TRUE : FALSE);
    return settings;
}

void DesktopBackend::ensure_web_context()
{
    if (m_context)
        return;
    keep_web_data_private();
    m_context = new_web_context();
    // The smallest model that keeps a memory cache: the pages' module preloads
    // reach the imports through it. The document-viewer model keeps none, so
    // each preloaded bundle was loaded a second time and the preload left unused.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    register_schemes(m_context, *this);
    load_page_extension(m_context);

    m_settings = new_page_settings();

    m_content = webkit_user_content_manager_new();
    install_page_script();
}

void DesktopBackend::set_page_scripts(std::vector<std::string> scripts)
{
    m_page_script.clear();
    for (auto const& script : scripts) {
        // Each on its own statement boundary, so one script's last line cannot run into the next.
        m_page_script += script;
        m_page_script += "\n;\n";
    }
    install_page_script();
}

void DesktopBackend::install_page_script()
{
    if (!m_content)
        return;
    webkit_user_content_manager_remove_all_scripts(m_content);
    if (m_page_script.empty())
        return;
    WebKitUserScript* script = webkit_user_script_new(m_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
}

int DesktopBackend::run(platform::Host& host, std::function<void()> on_ready)
{
    m_queue->set_main_thread(std::this_thread::get_id());
    if (auto ready = ensure_toolkit(); !ready) {
        std::fprintf(stderr, "%s\n", ready.error().c_str());
        return 101;
    }
    m_host = &host;
    ensure_web_context();
    guarded_void("default window icon", [&] { apply_default_icon(host.context().default_window_icon); });

    m_invocation->start();
    m_running = true;
    post([on_ready = std::move(on_ready)] {
        if (on_ready)
            on_ready();
    });
    gtk_main();
    m_running = false;
    m_invocation->stop();
    m_host = nullptr;
    return m_exit_code;
}

void DesktopBackend::quit(int exit_code)
{
    m_exit_code = exit_code;
    if (m_running)
        gtk_main_quit();
}

void DesktopBackend::post(std::function<void()> fn)
{
    m_queue->post(std::move(fn));
}

bool DesktopBackend::is_main_thread() const
{
    return m_queue->is_main_thread();
}

WindowRecord* DesktopBackend::find(std::string_view label) const
{
    auto it = std::ranges::find_if(m_windows, [&](auto const& record) { return record->label == label; });
    return it == m_windows.end() ? nullptr : it->get();
}

WindowRecord* DesktopBackend::find_by_view(WebKitWebView const* view) const
{
    auto it = std::ranges::find_if(m_windows, [&](auto const& record) { return record->view == view; });
    return it == m_windows.end() ? nullptr : it->get();
}

WindowRecord* DesktopBackend::find_by_window(GtkWidget const* window) const
{
    auto it = std::ranges::find_if(
        m_windows, [&](auto const& record) { return GTK_WIDGET(record->window) == window; });
    return it == m_windows.end() ? nullptr : it->get();
}

std::expected<WindowRecord*, std::string> DesktopBackend::require(std::string_view label) const
{
    if (WindowRecord* record = find(label))
        return record;
    return std::unexpected("window not found: " + std::string(label));
}

bool DesktopBackend::has_window(std::string_view label) const
{
    return find(label) != nullptr;
}

std::vector<std::string> DesktopBackend::window_labels() const
{
    std::vector<std::string> labels;
    labels.reserve(m_windows.size());
    for (auto const& record : m_windows)
        labels.push_back(record->label);
    return labels;
}

void DesktopBackend::forget(WindowRecord* record)
{
    auto it = std::ranges::find_if(m_windows, [&](auto const& owned) { return owned.get() == record; });
    if (it == m_windows.end())
        return;
    std::unique_ptr<WindowRecord> owned = std::move(*it);
    m_windows.erase(it);
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    std::string const label = owned->label;
    owned.reset();
    if (!m_host)
        return;
    guarded_void("page reset", [&] { m_host->handle_page_reset(label); });
    guarded_void("window event", [&] {
        WindowEvent event(WindowEventKind::Destroyed);
        m_host->handle_window_event(label, event);
    });
}

void DesktopBackend::push(std::string_view webview_label, std::string message)
{
    {
        std::lock_guard lock(m_push_mutex);
        m_pushes.emplace_back(std::string(webview_label), std::move(message));
    }
    // Every push goes through one queue, so a view sees them in the order they were made.
    if (is_main_thread()) {
        flush_pushes();
        return;
    }
    post([self = std::weak_ptr<DesktopBackend*>(m_self)] {
        if (auto backend = self.lock())
            (*backend)->flush_pushes();
    });
}

void DesktopBackend::flush_pushes()
{
    std::deque<std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(m_push_mutex);
        batch.swap(m_pushes);
    }
    for (auto const& [label, message] : batch) {
        WindowRecord* record = find(label);
        if (!record)
            continue; // the window is gone, and with it every reader of the message
        // Through the page's extension, on the same channel as the replies to
        // its calls; a script evaluated from here would start a JavaScript
        // engine in this process just to read back each script's result.
        GVariant* text = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1);
        webkit_web_view_send_message_to_page(
            record->view, webkit_user_message_new(page_channel::push_message, text), nullptr, nullptr, nullptr);
    }
}

std::expected<void, std::string> DesktopBackend::open_uri(std::string_view uri)
{
    std::string const text(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
        return {};
    std::string message = error ? error->message : "cannot open " + text;
    g_clear_error(&error);
    return std::unexpected(std::move(message));
}

} // namespace shell::desktop

namespace shell::platform {

std::unique_ptr<Backend> create_default_backend()
{
    return std::make_unique<desktop::DesktopBackend>();
}

} // namespace shell::platform
