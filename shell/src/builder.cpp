/*
 * Collects services, handlers and a platform backend, then moves them into a shared core. The
 * setters return the builder so that calls chain; services accumulate in call order, while a
 * repeated handler or backend replaces the earlier one. Building also starts the services, and
 * running the resulting app is a separate step.
 */
#include "core.hpp"

#include <shell/builder.hpp>

namespace shell {

struct Builder::Parts {
    std::vector<std::unique_ptr<Service>> services;
    detail::Core::Handlers handlers;
    std::unique_ptr<platform::Backend> backend;
};

Builder::Builder()
    : m_parts(std::make_unique<Parts>())
{
}

// Defined here because destroying the parts needs their complete type, which only this source has.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::service(std::unique_ptr<Service> service)
{
    m_parts->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_parts->handlers.invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler)
{
    m_parts->handlers.setup = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler)
{
    m_parts->handlers.window_event = std::move(handler);
    return *this;
}

Builder& Builder::on_tray_event(TrayEventHandler handler)
{
    m_parts->handlers.tray_event = std::move(handler);
    return *this;
}

Builder& Builder::backend(std::unique_ptr<platform::Backend> backend)
{
    m_parts->backend = std::move(backend);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context)
{
    if (!context.assets)
        return std::unexpected(std::string("the context holds no embedded set"));
    // Moved out before the check, so building uses the backend up: a second build without a new
    // one fails here.
    auto backend = std::move(m_parts->backend);
    if (!backend)
        return std::unexpected(std::string("no platform backend"));
    auto core = std::make_shared<detail::Core>(std::move(context), std::move(backend),
        std::move(m_parts->services), std::move(m_parts->handlers));
    if (auto started = core->start_services(); !started)
        return std::unexpected(started.error());
    return core->app();
}

void run(App& app)
{
    app.core()->run();
}

} // namespace shell
