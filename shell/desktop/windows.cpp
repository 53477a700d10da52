// Windows: a GtkWindow holding one web view, its signals and the operations by label.
#include "desktop_backend.hpp"
#include "invocation_form.hpp"

#include <shell/authority.hpp>

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace shell::desktop {

namespace {

constexpr char const* page_base = "app://localhost/";

enum class Verdict {
    Allow,
    Refuse,
    HandOff, // given to the default program; the view stays where it is
};

constexpr guint k_left_button = 1;

void tell_host(WindowRecord const* record, WindowEventKind kind)
{
    platform::Host* host = record->backend->host();
    if (!host)
        return;
    std::string const label = record->label;
    WindowEvent event(kind);
    host->handle_window_event(label, event);
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    DesktopBackend* backend = record->backend;
    // A handler that throws keeps the window: losing it would be worse.
    auto const prevented = guarded("close request", true, [&] {
        platform::Host* host = backend->host();
        if (!host)
            return false;
        std::string const label = record->label;
        WindowEvent event(WindowEventKind::CloseRequested);
        host->handle_window_event(label, event);
        return event.close_prevented();
    });
    if (prevented)
        return TRUE;
    // The handler may have destroyed the window itself.
    if (backend->find_by_window(widget))
        gtk_widget_destroy(widget);
    return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data)
{
    guarded_void("focus-in", [&] { tell_host(static_cast<WindowRecord*>(data), WindowEventKind::Focused); });
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data)
{
    guarded_void("focus-out", [&] { tell_host(static_cast<WindowRecord*>(data), WindowEventKind::Blurred); });
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    guarded_void("window destroy", [&] { record->backend->forget(record); });
}

bool openable_scheme(char const* uri)
{
    char* scheme = g_uri_parse_scheme(uri);
    bool const openable = scheme
        && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0
            || g_ascii_strcasecmp(scheme, "mailto") == 0 || g_ascii_strcasecmp(scheme, "tel") == 0);
    g_free(scheme);
    return openable;
}

// The opener's link rule: a left click on a link that asks for a new window,
// or on any link with Control or Shift held, opens a web, e-mail or telephone
// address in the default program; Alt or the system key leave it to the view.
bool opener_link(WebKitNavigationAction* action, WebKitPolicyDecisionType type, char const* uri)
{
    if (!uri || webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    if (webkit_navigation_action_get_mouse_button(action) != k_left_button)
        return false;
    guint const modifiers = webkit_navigation_action_get_modifiers(action);
    if (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK))
        return false;
    bool const new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))
        return false;
    return openable_scheme(uri);
}

Verdict navigation_verdict(WindowRecord const* record, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (opener_link(action, type, uri)) {
        platform::Host* host = record->backend->host();
        if (host && check_open_url(host->context().authority, {}, uri))
            return Verdict::HandOff;
    }
    // New windows are never opened.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return Verdict::Refuse;
    return classify_uri(uri) == UriKind::Embedded ? Verdict::Allow : Verdict::Refuse;
}

void hand_off(WindowRecord* record, WebKitPolicyDecision* decision)
{
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string const uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ++record->handed_off_links;
    if (auto opened = record->backend->open_uri(uri); !opened)
        std::fprintf(stderr, "desktop backend: cannot open %s: %s\n", uri.c_str(), opened.error().c_str());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only what the view can show is used; nothing is ever downloaded.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    Verdict const verdict
        = guarded("decide-policy", Verdict::Refuse, [&] { return navigation_verdict(record, decision, type); });
    if (verdict == Verdict::Allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (verdict == Verdict::HandOff) {
        guarded_void("link hand-off", [&] { hand_off(record, decision); });
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    ++record->refused_navigations;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
        ++record->loads_finished;
        guarded_void("first frame", [&] { page_loaded(record); });
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    page_committed(record);
    guarded_void("page reset", [&] {
        if (platform::Host* host = record->backend->host())
            host->handle_page_reset(std::string(record->label));
    });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    if (webkit_console_requested())
        std::printf("desktop backend: load failed: %s: %s\n", uri, error ? error->message : "");
    return FALSE;
}

// A page whose web process ends again this soon after it was loaded anew is
// loaded again only once this time has passed: loading it at once would only
// end it again, and a page that crashes at every load must not spin.
constexpr gint64 k_reload_spacing_us = 30 * G_USEC_PER_SEC;

char const* termination_reason(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        break;
    }
    return "terminated";
}

// Loads the window's own page, not the view's history: a process that ended
// before the first load committed leaves nothing to reload.
void load_page_anew(WindowRecord* record)
{
    record->reloaded_at = g_get_monotonic_time();
    webkit_web_view_load_uri(record->view, record->page_uri.c_str());
}

gboolean on_reload_due(gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    record->reload_timeout = 0;
    load_page_anew(record);
    return G_SOURCE_REMOVE;
}

// The web process ending (a crash in the graphics driver, its memory limit)
// takes every page with it. Each window loads its page anew in a new process,
// so the program goes on working; one ended by the program itself is left,
// and so is a page not asked for yet (it loads when it is first shown).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    std::fprintf(stderr, "desktop backend: web process of window %s ended (%s)\n", record->label.c_str(),
        termination_reason(reason));
    guarded_void("page reset", [&] {
        if (platform::Host* host = record->backend->host())
            host->handle_page_reset(std::string(record->label));
    });
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !record->page_requested || record->reload_timeout)
        return;
    gint64 const since = g_get_monotonic_time() - record->reloaded_at;
    if (record->reloaded_at != 0 && since < k_reload_spacing_us) {
        std::fprintf(stderr, "desktop backend: the page of window %s ended its process again at once; loading it again in %d s\n",
            record->label.c_str(), int((k_reload_spacing_us - since + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC));
        record->reload_timeout
            = g_timeout_add(guint((k_reload_spacing_us - since + 999) / 1000), on_reload_due, record);
        return;
    }
    load_page_anew(record);
}

void connect_signals(WindowRecord* record)
{
    g_signal_connect(record->window, "delete-event", G_CALLBACK(on_delete_event), record);
    g_signal_connect(record->window, "focus-in-event", G_CALLBACK(on_focus_in), record);
    g_signal_connect(record->window, "focus-out-event", G_CALLBACK(on_focus_out), record);
    g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record);
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), record);
    g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), record);
    g_signal_connect(record->view, "load-failed", G_CALLBACK(on_load_failed), record);
    g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), record);
    g_signal_connect(record->view, "user-message-received", G_CALLBACK(on_page_message), record);
}

// A window the user may not resize still takes the sizes the program asks
// for: GTK would hold a window it calls not resizable at the natural size of
// its content, which a web view does not have (GTK then keeps it 200 pixels
// high whatever is asked). Its size is fixed by equal minimum and maximum
// hints instead, moved with each size the program sets; never below the
// definition's minimum.
void fix_size(GtkWindow* window, int width, int height)
{
    GdkGeometry geometry {};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void apply_definition(WindowRecord* record, WindowDefinition const& definition)
{
    GtkWindow* window = record->window;
    gtk_window_set_title(window, definition.title.c_str());
    int const width = int(std::lround(definition.width));
    int const height = int(std::lround(definition.height));
    gtk_window_set_default_size(window, width, height);
    record->min_width = int(std::lround(definition.min_width.value_or(0)));
    record->min_height = int(std::lround(definition.min_height.value_or(0)));
    record->fixed_size = !definition.resizable;
    if (record->fixed_size)
        fix_size(window, std::max(width, record->min_width), std::max(height, record->min_height));
    else if (definition.min_width || definition.min_height) {
        GdkGeometry geometry {};
        geometry.min_width = record->min_width;
        geometry.min_height = record->min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (definition.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, definition.decorations);
    gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
    gtk_window_set_keep_above(window, definition.always_on_top);
    gtk_window_set_focus_on_map(window, definition.focus);
}

std::string page_uri(std::string_view url)
{
    while (url.starts_with('/'))
        url.remove_prefix(1);
    return page_base + std::string(url);
}

// A hidden window centred in its monitor's work area stays centred there when
// its size changes before it is shown: it is shown where its new size is
// centred, not where the old one was. A shown window keeps its top-left corner.
void keep_centred(GtkWindow* window, int width, int height)
{
    if (gtk_widget_get_visible(GTK_WIDGET(window)))
        return;
    int x = 0;
    int y = 0;
    int old_width = 0;
    int old_height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &old_width, &old_height);
    GdkMonitor* monitor
        = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window)), x + old_width / 2, y + old_height / 2);
    if (!monitor)
        return;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    auto centred = [](int start, int extent, int size) { return start + (extent - size) / 2; };
    if (x != centred(area.x, area.width, old_width) || y != centred(area.y, area.height, old_height))
        return;
    gtk_window_move(window, centred(area.x, area.width, width), centred(area.y, area.height, height));
}

// Asks the window manager to activate the window as a pager would; openbox
// otherwise leaves the input focus elsewhere after a hide.
void request_activation(GdkWindow* window, guint32 timestamp)
{
    GdkDisplay* display = gdk_window_get_display(window);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(xdisplay, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = long(timestamp);
    event.xclient.data.l[2] = 0;
    gdk_x11_display_error_trap_push(display);
    XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
        &event);
    XFlush(xdisplay);
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace

std::expected<void, std::string> DesktopBackend::create_window(WindowDefinition const& definition)
{
    if (auto ready = ensure_toolkit(); !ready)
        return ready;
    if (!m_host)
        return std::unexpected(std::string("the event loop is not running"));
    if (find(definition.label))
        return std::unexpected("window already exists: " + definition.label);
    ensure_web_context();

    // Every view after the first is related to an existing one, so all share one web process.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.front()->view;
    // A transparent window's view has settings of its own: how it is drawn
    // follows whether the screen is composited (window_style.cpp).
    WebKitSettings* settings = definition.transparent ? new_page_settings() : WEBKIT_SETTINGS(g_object_ref(m_settings));
    // Our pages play their sounds when work ends, not when the user touches
    // them (a run started by a shortcut, a hidden page in minimal mode); WebKit
    // would refuse sound without a gesture in the page.
    WebKitWebsitePolicies* policies
        = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
              "user-content-manager", m_content, "website-policies", policies, nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", settings,
              "user-content-manager", m_content, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto owned = std::make_unique<WindowRecord>();
    owned->backend = this;
    owned->label = definition.label;
    owned->window = GTK_WINDOW(window);
    owned->view = WEBKIT_WEB_VIEW(view);
    owned->transparent = definition.transparent;
    WindowRecord* record = owned.get();
    apply_definition(record, definition);
    m_invocation->prepare_window(*record, definition.always_on_top, definition.focus);
    style_window(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), definition);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    m_windows.push_back(std::move(owned));
    connect_signals(record);

    record->page_uri = page_uri(definition.url);
    // The first window loads at once; the others wait until no window waits for its first frame.
    if (definition.visible || m_windows.size() == 1)
        load_page(record);
    else
        load_pages_later();
    if (definition.visible)
        show_when_rendered(record);
    return {};
}

std::expected<void, std::string> DesktopBackend::show(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    show_when_rendered(*record);
    return {};
}

std::expected<void, std::string> DesktopBackend::hide(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    cancel_show(*record);
    gtk_widget_hide(GTK_WIDGET((*record)->window));
    return {};
}

std::expected<void, std::string> DesktopBackend::set_focus(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    if ((*record)->reveal_pending) {
        focus_when_shown(*record);
        return {};
    }
    GtkWidget* widget = GTK_WIDGET((*record)->window);
    if (!gtk_widget_get_visible(widget))
        gtk_widget_show_all(widget);
    gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window)) {
        gtk_window_present((*record)->window);
        return {};
    }
    guint32 const timestamp = presentation_time((*record)->window);
    gtk_window_present_with_time((*record)->window, timestamp);
    request_activation(window, timestamp);
    return {};
}

std::expected<void, std::string> DesktopBackend::unminimize(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    gtk_window_deiconify((*record)->window);
    return {};
}

std::expected<void, std::string> DesktopBackend::destroy(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    gtk_widget_destroy(GTK_WIDGET((*record)->window));
    return {};
}

std::expected<void, std::string> DesktopBackend::set_size(std::string_view label, double width, double height)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
        return std::unexpected(std::string("invalid window size"));
    int new_width = int(std::lround(width));
    int new_height = int(std::lround(height));
    if ((*record)->fixed_size) {
        new_width = std::max(new_width, (*record)->min_width);
        new_height = std::max(new_height, (*record)->min_height);
    }
    keep_centred((*record)->window, new_width, new_height);
    if ((*record)->fixed_size)
        fix_size((*record)->window, new_width, new_height);
    gtk_window_resize((*record)->window, new_width, new_height);
    return {};
}

std::expected<void, std::string> DesktopBackend::set_decorations(std::string_view label, bool decorated)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    gtk_window_set_decorated((*record)->window, decorated);
    return {};
}

std::expected<void, std::string> DesktopBackend::start_dragging(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    GtkWidget* widget = GTK_WIDGET((*record)->window);
    if (!gtk_widget_get_mapped(widget))
        return std::unexpected("window not visible: " + std::string(label));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    int x = 0;
    int y = 0;
    GdkModifierType buttons {};
    gdk_window_get_device_position(root, pointer, &x, &y, &buttons);
    // The page asks once its press has reached it; when the button is already
    // up again there is nothing to move, and a move begun now would take the
    // user's next press as the end of the drag.
    if (!(buttons & GDK_BUTTON1_MASK))
        return {};
    gtk_window_begin_move_drag((*record)->window, 1, x, y, gtk_get_current_event_time());
    return {};
}

std::expected<void, std::string> DesktopBackend::toggle_maximize(std::string_view label)
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    GtkWindow* window = (*record)->window;
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
    return {};
}

std::expected<bool, std::string> DesktopBackend::is_visible(std::string_view label) const
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    // A window waiting for its page to render counts as shown.
    return (*record)->reveal_pending || gtk_widget_get_visible(GTK_WIDGET((*record)->window)) != FALSE;
}

std::expected<std::uint64_t, std::string> DesktopBackend::native_handle(std::string_view label) const
{
    auto record = require(label);
    if (!record)
        return std::unexpected(record.error());
    if ((*record)->desktop_id)
        return std::uint64_t((*record)->desktop_id);
    GtkWidget* widget = GTK_WIDGET((*record)->window);
    gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return std::unexpected("no X window for: " + std::string(label));
    return std::uint64_t(gdk_x11_window_get_xid(window));
}

} // namespace shell::desktop
