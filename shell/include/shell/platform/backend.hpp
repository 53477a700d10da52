// What a platform backend gives the shell core: the main-thread loop, windows
// with web views showing embedded pages, and the page transport. Everything
// here except post() and backend-internal threads runs on the main thread.
#pragma once

#include <shell/context.hpp>
#include <shell/invoke.hpp>
#include <shell/pages.hpp>
#include <shell/window.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {

// The shell core, as the backend sees it.
class Host {
public:
    virtual ~Host() = default;

    // A command call from a page (main thread). The backend fills label,
    // web-view label and origin; the core answers through the responder.
    virtual void handle_invoke(Invoke call) = 0;

    // A window event (main thread). For CloseRequested the backend keeps the
    // window when the event comes back prevented, and destroys it otherwise.
    virtual void handle_window_event(std::string_view label, WindowEvent& event) = 0;

    // A web view's page went away (reload, navigation, destroy): its event
    // listeners are dropped.
    virtual void handle_page_reset(std::string_view webview_label) = 0;

    // Page protocol, callable from any thread.
    virtual PageResponse serve(std::string_view request_path) const = 0;

    virtual Context const& context() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::string_view name() const = 0;

    // Blocks on the main thread; calls on_ready once the loop runs.
    virtual int run(Host& host, std::function<void()> on_ready) = 0;
    // Thread-safe, FIFO.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;

    // Windows, by label (main thread). The label of a window's web view is the
    // window's label.
    virtual std::expected<void, std::string> create_window(WindowDefinition const& definition) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> destroy(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_size(std::string_view label, double width, double height) = 0;
    virtual std::expected<void, std::string> set_decorations(std::string_view label, bool decorated) = 0;
    virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
    virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_visible(std::string_view label) const = 0;
    virtual std::expected<std::uint64_t, std::string> native_handle(std::string_view label) const = 0;

    // A push to one page (channel message or event), a serialized JSON object.
    virtual void push(std::string_view webview_label, std::string message) = 0;
};

// The backend linked into this executable (desktop or headless).
std::unique_ptr<Backend> create_default_backend();

} // namespace shell::platform
