// The running application: managed state, threads, windows, events.
#pragma once

#include <shell/channel.hpp>
#include <shell/context.hpp>
#include <shell/invoke.hpp>
#include <shell/platform/backend.hpp>
#include <shell/window.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace shell {

namespace detail {
class Core;
}

namespace platform {
class Host;
}

class App {
public:
    explicit App(std::shared_ptr<detail::Core> core);

    // Managed state by type. The first registration of a type wins; a later
    // one changes nothing and answers false.
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template<typename T>
    std::shared_ptr<T> state() const
    {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    // Main thread. `run_on_main` queues in order; `call_on_main` waits for the
    // result and runs at once when already on the main thread.
    void run_on_main(std::function<void()> fn) const;
    bool is_main_thread() const;
    template<typename F>
    auto call_on_main(F&& fn) const -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (is_main_thread())
            return fn();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        run_on_main([task] { (*task)(); });
        return future.get();
    }

    // The task pool: bodies may block; a blocked task never holds up another.
    void spawn(std::function<void()> task) const;

    // Windows.
    std::optional<Window> get_window(std::string_view label) const;
    std::expected<Window, std::string> create_window(WindowDefinition const& definition) const;
    std::vector<std::string> window_labels() const;

    // The tray: created once, its menu replaced whole (any thread; carried to main).
    std::expected<void, std::string> create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu) const;
    std::expected<void, std::string> set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu) const;
    bool has_tray(std::string_view tray_id) const;

    // Opens a URI in the user's default program (any thread).
    std::expected<void, std::string> open_uri(std::string_view uri) const;

    // Events: to every window, or to the window of one label.
    void emit(std::string_view event, Json payload = nullptr) const;
    void emit_to(std::string_view label, std::string_view event, Json payload = nullptr) const;

    Context const& context() const;
    std::string_view backend_name() const; // "desktop" or "headless"

    // $XDG_DATA_HOME (default ~/.local/share) joined with the identifier.
    std::filesystem::path data_dir() const;

    // Ends the process with the code, from any thread.
    [[noreturn]] void exit(int code) const;

    std::shared_ptr<detail::Core> const& core() const { return m_core; }
    // The side the backend talks to; tests call it as a backend would.
    platform::Host& host() const;

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state_erased(std::type_index type) const;

    std::shared_ptr<detail::Core> m_core;
};

} // namespace shell
