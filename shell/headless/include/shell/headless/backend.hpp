// The headless backend: windows are records, the main loop is a queue, and
// the pages reach the core over a loopback HTTP + WebSocket bridge that also
// carries a token-guarded control endpoint for tests.
#pragma once

#include <shell/platform/backend.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::headless {

// What the bridge grants one peer, and all peers together; every limit holds
// for every peer, our own pages included.
struct BridgeLimits {
    std::size_t max_message_size { 16u << 20 }; // one WebSocket message, assembled
    std::size_t max_body_size { 16u << 20 };    // one HTTP request body
    std::size_t max_header_size { 64u << 10 };  // blank lines before it, request line and header fields
    // Bytes queued to go out to one peer, and to all peers together: a message
    // that finds less waiting before it goes (so a reply of any size reaches a
    // peer that reads); a peer that lets more pile up does not read and is
    // dropped, and so is one with anything queued while all queues hold the total.
    std::size_t max_write_queue { 32u << 20 };
    std::size_t max_write_queue_total { 256u << 20 };
    // Calls sent and not yet answered, by count and by the size of their
    // messages, on one connection and on all together. A call past a bound is
    // answered with an error at once; a call that finds none in flight always
    // goes, so the byte bounds never refuse a message the size limit admits.
    std::size_t max_calls_per_connection { 128 };
    std::size_t max_calls_total { 512 };
    std::size_t max_call_bytes_per_connection { 32u << 20 };
    std::size_t max_call_bytes_total { 64u << 20 };
    // Bytes of requests and messages not yet whole, all peers together.
    std::size_t max_unfinished_total { 64u << 20 };
    // Open connections; more wait in the listen backlog until one ends.
    std::size_t max_connections { 128 };
    // A whole request, an answer written, or our close answered, within this.
    std::chrono::milliseconds request_timeout { 5000 };
    // A WebSocket silent this long is pinged, and closed when the pong does not
    // follow within pong_timeout.
    std::chrono::milliseconds ping_interval { 30000 };
    std::chrono::milliseconds pong_timeout { 30000 };
    // The pause before accepting again when file descriptors have run out.
    std::chrono::milliseconds accept_backoff { 100 };
};

struct Options {
    // Receives the ready line ("bridge http://127.0.0.1:<port>/ token=<token>",
    // without the newline); empty prints it on standard output and flushes.
    std::function<void(std::string const&)> announce;
    BridgeLimits limits;
};

// What the platform would show for one window.
struct WindowRecord {
    std::string label;
    std::uint64_t id { 0 }; // the fake native handle: a record id, never reused
    std::string url;
    std::string title;
    std::int32_t x { 0 }; // outer top-left corner, screen coordinates
    std::int32_t y { 0 };
    double width { 0 };
    double height { 0 };
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center { false };
    bool visible { false };
    bool focused { false };
    bool minimized { false };
    bool maximized { false };
    bool decorations { true };
    bool resizable { true };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool transparent { false };
};

Json to_json(WindowRecord const& record);

// What the platform would show for one tray icon: the icon and its last menu.
struct TrayRecord {
    TrayIcon icon;
    std::vector<MenuEntry> menu;
    std::size_t menus_set { 1 }; // the first menu counts
};

Json to_json(MenuEntry const& entry);
Json to_json(TrayRecord const& record);

// One request to /__control/<path>. The body is the parsed JSON (null when empty).
struct ControlRequest {
    std::string method;
    std::string path; // below /__control/, e.g. "windows"
    Json body;
};

struct ControlResponse {
    int status { 200 };
    Json body;
};

// Answers one control request once, from any thread.
using ControlReply = std::function<void(ControlResponse)>;
// Runs on the main thread.
using ControlHandler = std::function<void(ControlRequest const&, ControlReply)>;

class HeadlessBackend final : public platform::Backend {
public:
    explicit HeadlessBackend(Options options = {});
    ~HeadlessBackend() override;
    HeadlessBackend(HeadlessBackend const&) = delete;
    HeadlessBackend& operator=(HeadlessBackend const&) = delete;

    std::string_view name() const override { return "headless"; }

    // Starts the bridge, runs on_ready, prints the ready line and then serves
    // the queue until quit() (or the process exits). A bridge that cannot
    // start answers 101.
    int run(platform::Host& host, std::function<void()> on_ready) override;
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;
    // Served at /__shell/page-scripts.js and loaded first by every served page.
    void set_page_scripts(std::vector<std::string> scripts) override;

    // Makes run() return the code once the task in progress is done; any thread.
    void quit(int exit_code);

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

    // Any thread; dropped when no page of that label is connected.
    void push(std::string_view webview_label, std::string message) override;

    // The tray as records; the icon must at least look like a PNG file.
    std::expected<void, std::string> create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu) override;
    std::expected<void, std::string> set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu) override;
    bool has_tray(std::string_view tray_id) const override;
    // Recorded, never opened.
    std::expected<void, std::string> open_uri(std::string_view uri) override;

    // The desktop around the program, recorded and scripted through the
    // control routes below "desktop" (see desktop_standins.hpp); any thread.
    std::string_view input_simulator_name() const override { return "headless"; }
    std::expected<std::unique_ptr<platform::InputSimulator>, std::string> create_input_simulator() override;
    platform::KeysState keys_state() override;
    platform::ShortcutTriggers shortcut_triggers() override;
    std::expected<std::optional<std::int64_t>, std::string> foreground_window() override;
    std::expected<void, ActivationFailure> activate_window(std::int64_t window) override;
    std::uint64_t clipboard_change_count() const override;
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_clipboard_text(std::string text) override;
    std::optional<std::string> own_clipboard_text() override;
    std::expected<bool, std::string> clipboard_held_by(std::int64_t window) override;
    std::expected<std::optional<std::string>, std::string> read_selection_text(std::int64_t window,
        std::chrono::milliseconds wait) override;
    std::expected<void, std::string> write_selection_text(std::string text) override;
    std::expected<std::vector<std::string>, std::string> window_class(std::int64_t window) override;
    std::expected<ScreenPoint, std::string> cursor_position() override;
    std::expected<std::optional<ScreenRect>, std::string> monitor_work_area(ScreenPoint point) override;
    std::expected<ScreenRect, std::string> window_outer_rect(std::string_view label) override;
    std::expected<void, std::string> move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
    std::expected<std::vector<MonitorInfo>, std::string> monitors() override;
    std::expected<std::optional<MonitorInfo>, std::string> window_monitor(std::string_view label) override;
    std::expected<WindowInfo, std::string> window_info(std::string_view label) override;

    // A route below /__control/ (e.g. "POST", "tray-click"); a later one for
    // the same method and path replaces the earlier. Any thread.
    void add_control_route(std::string method, std::string path, ControlHandler handler);

    // Observations for tests and the control endpoint; any thread.
    std::vector<WindowRecord> windows() const;
    Json call_log() const; // [{"op": "show", "label": "main"}, …]
    std::vector<TrayRecord> trays() const;
    std::vector<std::string> opened_uris() const;

    // Known once run() has started the bridge; 0 and empty before.
    std::uint16_t port() const;
    std::string origin() const; // "http://127.0.0.1:<port>"
    std::string token() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace shell::headless
