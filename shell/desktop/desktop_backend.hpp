// The desktop backend: GTK 3 windows holding WebKitGTK views, pages on app://,
// calls on the page channel. Internal to shell_desktop (and its test helpers).
#pragma once

#include <shell/platform/backend.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace shell::desktop {

class InvocationForm;

// Work posted from any thread, run on the GLib main loop strictly in the order
// posted. Shared, so that answers arriving after the backend is gone stay safe.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    void post(std::function<void()> fn);

    void set_main_thread(std::thread::id id) { m_main_thread.store(id); }
    bool is_main_thread() const { return m_main_thread.load() == std::this_thread::get_id(); }

private:
    static gboolean drain(gpointer data);

    std::atomic<std::thread::id> m_main_thread { std::this_thread::get_id() };
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_items;
    bool m_scheduled { false };
};

class DesktopBackend;

// Parses call texts off the main loop, one after another (page_channel.cpp).
class CallReader;

// One tray icon: the indicator, its icon and, where only an XEmbed tray runs,
// the status icon standing in for it. Defined in tray.cpp.
struct TrayRecord;

struct WindowRecord {
    WindowRecord() = default;
    ~WindowRecord(); // first_frame.cpp: ends the wait for the page
    WindowRecord(WindowRecord const&) = delete;
    WindowRecord& operator=(WindowRecord const&) = delete;

    DesktopBackend* backend { nullptr };
    std::string label;
    GtkWindow* window { nullptr };
    WebKitWebView* view { nullptr };
    std::uint64_t loads_finished { 0 };
    std::uint64_t refused_navigations { 0 };
    std::uint64_t handed_off_links { 0 }; // link clicks given to the default program
    gint64 reloaded_at { 0 }; // monotonic time its page was last loaded anew after its web process ended
    guint reload_timeout { 0 }; // a load anew waiting for that time to be far enough behind
    // Its id among the desktop's windows in a Wayland session (from 1 up;
    // wayland_invocation.hpp); the X window id serves on X11.
    std::int64_t desktop_id { 0 };
    // Not resizable by the user: its size follows only what the program sets (windows.cpp).
    bool fixed_size { false };
    int min_width { 0 };
    int min_height { 0 };

    // The first frame (first_frame.cpp): the page's address and whether its
    // load has begun, whether the current page has loaded and been ready, a
    // show (and focus) asked for before it was, and a first frame awaited.
    bool transparent { false }; // its definition's: shown on a key, waits briefly
    std::string page_uri;
    bool page_requested { false };
    bool page_loaded { false };
    bool page_rendered { false };
    bool reveal_pending { false };
    bool focus_pending { false };
    bool awaiting_paint { false };
    guint reveal_timeout { 0 };
    guint paint_timeout { 0 };
    GCancellable* content_probe { nullptr };
    GCancellable* paint_probe { nullptr };
    GtkCssProvider* background_css { nullptr }; // the page's background on the window

    // A transparent window is mapped veiled, showing nothing, until its page
    // has painted for this showing (window_style.cpp): no frame of an earlier
    // showing and no empty tint reaches the screen. `shape` is the outline
    // its page gives it (page_channel.hpp), cut out where no compositor shows
    // the page's transparent parts.
    struct Shape {
        int x { 0 };
        int y { 0 };
        int width { 0 };
        int height { 0 };
        int radius { 0 };
    };
    std::optional<Shape> shape;
    bool veiled { false };
    int unveil_frames { 0 };
    GdkFrameClock* unveil_clock { nullptr };
    gulong unveil_handler { 0 };
};

// The first frame (first_frame.cpp). A window is shown once its page says it
// is ready (or a while has passed); the loads of its view tell these
// functions where the page stands.
void show_when_rendered(WindowRecord* record);
void focus_when_shown(WindowRecord* record);
void cancel_show(WindowRecord* record);
void page_committed(WindowRecord* record);
void page_loaded(WindowRecord* record);

// The veil and the shape of a transparent window (window_style.cpp).
void veil(WindowRecord* record);
// Lifts it once GTK has drawn the window again (a frame or two).
void unveil_soon(WindowRecord* record);
void stop_unveiling(WindowRecord* record);
// The page's outline "x,y,width,height,radius", or "" for none.
void take_page_shape(WindowRecord* record, char const* text);

enum class UriKind {
    Embedded, // app://localhost/…
    Foreign,
};

// Whether a URI names a page of the embedded set (exactly app://localhost, no
// user, no port).
UriKind classify_uri(char const* uri);

class DesktopBackend final : public platform::Backend {
public:
    DesktopBackend();
    ~DesktopBackend() override;
    DesktopBackend(DesktopBackend const&) = delete;
    DesktopBackend& operator=(DesktopBackend const&) = delete;

    std::string_view name() const override { return "desktop"; }

    int run(platform::Host& host, std::function<void()> on_ready) override;
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;
    // One user script at document start, top frame only, shared by every view.
    void set_page_scripts(std::vector<std::string> scripts) override;

    std::expected<void, std::string> create_window(WindowDefinition const& definition) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    std::expected<void, std::string> show(std::string_view label) override;
    std::expected<void, std::string> hide(std::string_view label) override;
    std::expected<void, std::string> set_focus(std::string_view label) override;
    std::expected<void, std::string> unminimize(std::string_view label) override;
    std::expected<void, std::string> destroy(std::string_view label) override;
    std::expected<void, std::string> set_size(std::string_view label, double width, double height) override;
    std::expected<void, std::string> set_decorations(std::string_view label, bool decorated) override;
    std::expected<void, std::string> start_dragging(std::string_view label) override;
    std::expected<void, std::string> toggle_maximize(std::string_view label) override;
    std::expected<bool, std::string> is_visible(std::string_view label) const override;
    std::expected<std::uint64_t, std::string> native_handle(std::string_view label) const override;

    void push(std::string_view webview_label, std::string message) override;

    // Ayatana AppIndicator with a GTK menu; an XEmbed status icon where no
    // StatusNotifier host runs.
    std::expected<void, std::string> create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu) override;
    std::expected<void, std::string> set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu) override;
    bool has_tray(std::string_view tray_id) const override;
    // GIO's default handler for the URI's scheme, the URI as one argument.
    std::expected<void, std::string> open_uri(std::string_view uri) override;

    // The invocation's platform parts: each call goes to the session's form
    // (invocation_form.hpp; x11_invocation.hpp, wayland_invocation.hpp).
    std::string_view input_simulator_name() const override;
    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator() override;
    std::expected<std::optional<std::int64_t>, std::string> foreground_window() override;
    std::expected<void, ActivationFailure> activate_window(std::int64_t window) override;
    platform::KeysState keys_state() override;

    // The Secret Service (secret_store.cpp).
    platform::CredentialStore* credential_store() override;

    // Main thread.
    platform::KeyGrabs* key_grabs() override;
    platform::ShortcutTriggers shortcut_triggers() override;

    std::uint64_t clipboard_change_count() const override;
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_clipboard_text(std::string text) override;
    void hand_off_clipboard() override;
    std::optional<std::string> own_clipboard_text() override;
    std::expected<bool, std::string> clipboard_held_by(std::int64_t window) override;
    std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window,
        std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_selection_text(std::string text) override;

    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) override;

    // Through GDK on the main thread (x11_screen.cpp).
    std::expected<ScreenPoint, std::string> cursor_position() override;
    std::expected<std::optional<ScreenRect>, std::string> monitor_work_area(ScreenPoint point) override;
    std::expected<ScreenRect, std::string> window_outer_rect(std::string_view label) override;
    std::expected<std::vector<MonitorInfo>, std::string> monitors() override;
    std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view label) override;
    std::expected<WindowInfo, std::string> window_info(std::string_view label) override;
    std::expected<void, std::string> move_window(std::string_view label, std::int32_t x, std::int32_t y) override;

    // The X server time of the user's last shortcut press, 0 before one.
    std::uint32_t user_time() const;
    void note_user_time(std::uint32_t time);
    // The time to present a window with: the last press while it is recent,
    // else the server's time now (window_style.cpp).
    guint32 presentation_time(GtkWindow* window) const;

    // Runs fn on the main thread and waits for its answer (at once when
    // called there). Fails when the loop does not run or ends first.
    template<typename Fn>
    auto on_main(Fn&& fn) -> std::invoke_result_t<Fn>
    {
        using Result = std::invoke_result_t<Fn>;
        if (is_main_thread())
            return fn();
        if (!m_running.load())
            return Result(std::unexpected(std::string("the event loop is not running")));
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        post([promise, fn = std::forward<Fn>(fn)]() mutable { promise->set_value(fn()); });
        try {
            return future.get();
        } catch (std::future_error const&) {
            return Result(std::unexpected(std::string("the event loop ended")));
        }
    }

    // Internals shared with the scheme handlers and the test helpers.
    platform::Host* host() const { return m_host; }
    WebKitUserContentManager* content_manager() const { return m_content; }
    std::shared_ptr<MainQueue> const& queue() const { return m_queue; }
    CallReader& call_reader();
    WindowRecord* find(std::string_view label) const;
    WindowRecord* find_by_view(WebKitWebView const* view) const;
    WindowRecord* find_by_window(GtkWidget const* window) const;
    std::expected<WindowRecord*, std::string> require(std::string_view label) const;
    void quit(int exit_code);

    // Called from the window's "destroy" signal: drops the record, then tells the host.
    void forget(WindowRecord* record);

    // Page loads (first_frame.cpp): at once, or, for every page not yet
    // asked for, once no window waits to be shown or to paint its first frame.
    void load_page(WindowRecord* record);
    void load_pages_later();
    void load_waiting_pages();

private:
    std::expected<void, std::string> ensure_toolkit();
    void ensure_web_context();
    void install_page_script();
    void flush_pushes();

    std::shared_ptr<MainQueue> m_queue { std::make_shared<MainQueue>() };
    // Tasks queued by this backend check it still exists through this token.
    std::shared_ptr<DesktopBackend*> m_self { std::make_shared<DesktopBackend*>(this) };
    platform::Host* m_host { nullptr };
    bool m_toolkit_ready { false };
    std::atomic<bool> m_running { false };
    std::uint32_t m_user_time { 0 };
    std::chrono::steady_clock::time_point m_user_time_at;
    mutable std::mutex m_x11_mutex; // the user's time and the credential store
    // The X11 form from the start; in a Wayland session the Wayland form, set
    // by the toolkit's start. Never replaced or reset before the backend goes.
    std::unique_ptr<InvocationForm> m_invocation;
    std::unique_ptr<platform::CredentialStore> m_credentials;
    int m_exit_code { 0 };
    WebKitWebContext* m_context { nullptr };
    WebKitSettings* m_settings { nullptr }; // shared by the views of opaque windows
    WebKitUserContentManager* m_content { nullptr };
    std::string m_page_script;
    std::vector<std::unique_ptr<WindowRecord>> m_windows;
    std::vector<std::shared_ptr<TrayRecord>> m_trays;
    bool m_waiting_pages { false };
    guint m_waiting_pages_check { 0 };
    static gboolean check_waiting_pages(gpointer data);

    std::mutex m_push_mutex;
    std::deque<std::pair<std::string, std::string>> m_pushes;

    // Last, so that it stops first: none of its answers reaches a backend that is gone.
    std::shared_ptr<CallReader> m_call_reader;
};

// Tests ask for the pages' console on standard output with MORVANTIX_WEBKIT_CONSOLE=1.
bool webkit_console_requested();

// A view's settings as our pages want them, drawn on the CPU (desktop_backend.cpp).
WebKitSettings* new_page_settings();

// What a window's definition asks beyond GTK's setters (window_style.cpp).
void style_window(GtkWindow* window, WebKitWebView* view, WindowDefinition const& definition);

// Registers the app:// handler on the shared context.
void register_schemes(WebKitWebContext* context, DesktopBackend& backend);

// The page channel (page_channel.cpp): points the context at the web-process
// extension that carries calls from the top frame of our pages, and takes
// those calls in as a view's "user-message-received" handler (data: its WindowRecord).
void load_page_extension(WebKitWebContext* context);
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer record);

void report_exception(char const* where) noexcept;

// Runs a callback body, keeping every exception inside (GTK callbacks must not throw).
template<typename Result, typename Fn>
Result guarded(char const* where, Result fallback, Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        report_exception(where);
    }
    return fallback;
}

template<typename Fn>
void guarded_void(char const* where, Fn&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        report_exception(where);
    }
}

} // namespace shell::desktop
