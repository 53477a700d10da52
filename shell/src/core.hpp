// The shell core behind App: routing of calls, managed state, events,
// channels and the task pool, on top of one platform backend.
#pragma once

#include <shell/app.hpp>
#include <shell/builder.hpp>
#include <shell/context.hpp>
#include <shell/platform/backend.hpp>
#include <shell/service.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace shell::detail {

// Threads are added whenever every worker is busy, so a task that blocks never
// holds up the ones queued behind it. Idle workers leave after a while.
class TaskPool {
public:
    TaskPool();
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    void spawn(std::function<void()> task);
    std::size_t thread_count() const;

private:
    // Shared with the workers, which are detached and may outlive the pool.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        std::size_t idle { 0 };
        std::size_t threads { 0 };
        bool stopping { false };
    };
    static void work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

struct Listener {
    std::uint64_t id;
    std::string event;
};

class Core final : public platform::Host, public std::enable_shared_from_this<Core> {
public:
    struct Handlers {
        InvokeHandler invoke;
        SetupHandler setup;
        WindowEventHandler window_event;
        TrayEventHandler tray_event;
    };

    Core(Context context, std::unique_ptr<platform::Backend> backend,
        std::vector<std::unique_ptr<Service>> services, Handlers handlers);

    // Host
    void handle_invoke(Invoke call) override;
    void handle_window_event(std::string_view label, WindowEvent& event) override;
    void handle_page_reset(std::string_view webview_label) override;
    PageResponse serve(std::string_view request_path) const override;
    Context const& context() const override { return m_context; }
    void handle_tray_event(TrayEvent const& event) override;

    platform::Backend& backend() { return *m_backend; }
    App app() { return App(shared_from_this()); }

    std::expected<void, std::string> start_services();
    [[noreturn]] void run();

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

    void post(std::function<void()> fn) { m_backend->post(std::move(fn)); }
    void spawn(std::function<void()> task) { m_tasks.spawn(std::move(task)); }

    // Queued to the main thread, so pushes keep the order of the calls;
    // `pushed` runs there once the backend has the message.
    void push(std::string webview_label, Json const& message, std::function<void()> pushed = {});
    void push_text(std::string webview_label, std::string message_text, std::function<void()> pushed = {});

    // Events from the core or a page: to every window, or to one label.
    void emit(std::optional<std::string_view> target_label, std::string_view event, Json const& payload);
    std::uint64_t listen(std::string_view webview_label, std::string_view event);
    void unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id);

    std::uint64_t next_id() { return m_next_id.fetch_add(1); }

private:
    void route_plugin(Invoke& call);
    bool handle_builtin(std::string_view service, std::string_view command, Invoke& call);
    Service* find_service(std::string_view name) const;

    Context m_context;
    std::unique_ptr<platform::Backend> m_backend;
    std::vector<std::unique_ptr<Service>> m_services;
    Handlers m_handlers;
    TaskPool m_tasks;

    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    mutable std::mutex m_listener_mutex;
    std::map<std::string, std::vector<Listener>, std::less<>> m_listeners; // by web-view label

    std::atomic<std::uint64_t> m_next_id { 1 };
};

// "Command {name} not found"
std::string not_found_text(std::string_view command);
// "Command {name} is not supported"
std::string not_supported_text(std::string_view command);
bool valid_event_name(std::string_view name);

} // namespace shell::detail
