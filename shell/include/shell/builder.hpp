// Assembling the application: services in order, the command handler, the
// setup routine and the window-event handler.
#pragma once

#include <shell/app.hpp>
#include <shell/context.hpp>
#include <shell/platform/backend.hpp>
#include <shell/service.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

namespace platform {
class Backend;
}

// Answers true when the call was taken (answered or moved into a task).
using InvokeHandler = std::function<bool(App&, Invoke&)>;
using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHandler = std::function<void(App&, Window const&, WindowEvent&)>;
using TrayEventHandler = std::function<void(App&, TrayEvent const&)>;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& service(std::unique_ptr<Service> service);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& on_tray_event(TrayEventHandler handler);
    // Required: usually platform::create_default_backend(), the one linked in.
    Builder& backend(std::unique_ptr<platform::Backend> backend);

    // Creates the core, starts the services in order. A service that fails
    // ends the build with its error.
    std::expected<App, std::string> build(Context context);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// Runs the event loop on the calling (main) thread until the process exits.
// When the loop is ready: windows marked for creation are created, services
// are told, then the setup routine runs; a failure there prints
// "Failed to setup app: {e}" and exits with 101.
[[noreturn]] void run(App& app);

} // namespace shell
