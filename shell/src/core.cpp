/*
 * Routes calls from pages to built-in commands, services or the program's own handler, and carries
 * replies and events back through the backend's queue. start_services() starts the services and
 * hands their page scripts to the backend. run() then enters the backend's loop, whose callback
 * creates the windows, readies the services and calls the setup handler. Managed state and page
 * listeners each have their own mutex, while queued messages and replies hold only weak references
 * to the core. The core must be owned by a shared_ptr, because app() calls shared_from_this().
 */
#include "core.hpp"

#include <shell/args.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace shell::detail {

std::string not_found_text(std::string_view command)
{
    return fmt::format("Command {} not found", command);
}

std::string not_supported_text(std::string_view command)
{
    return fmt::format("Command {} is not supported", command);
}

bool valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Members are destroyed in reverse order of declaration, so the services go before the backend
// they may have been using.
Core::Core(Context context, std::unique_ptr<platform::Backend> backend, std::vector<std::unique_ptr<Service>> services,
    Handlers handlers)
    : m_context(std::move(context))
    , m_backend(std::move(backend))
    , m_services(std::move(services))
    , m_handlers(std::move(handlers))
{
}

// Stops at the first service that fails. Those started before it stay started, and no page scripts
// are set.
std::expected<void, std::string> Core::start_services()
{
    auto application = app();
    for (auto& service : m_services) {
        auto started = service->start(application);
        if (!started)
            return std::unexpected(fmt::format("service {} failed to start: {}", service->name(), started.error()));
    }
    // After every start, so each script carries its service's settled values.
    std::vector<std::string> scripts;
    for (auto const& service : m_services) {
        // An empty script means the service has none to add.
        if (auto script = service->page_script(); !script.empty())
            scripts.push_back(std::move(script));
    }
    m_backend->set_page_scripts(std::move(scripts));
    return {};
}

void Core::run()
{
    // The callback holds its own reference, which keeps the core alive for as long as the backend
    // keeps the callback.
    auto self = shared_from_this();
    int code = m_backend->run(*this, [self] {
        auto application = self->app();
        // Windows whose definition does not ask for creation are skipped here.
        for (auto const& definition : self->m_context.config.windows) {
            if (!definition.create)
                continue;
            if (auto created = self->m_backend->create_window(definition); !created) {
                std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
                application.exit(101);
            }
        }
        // Services become ready after the windows have been attempted and before the setup
        // handler, which may therefore rely on both steps having run.
        for (auto& service : self->m_services)
            service->ready(application);
        if (!self->m_handlers.setup)
            return;
        auto result = self->m_handlers.setup(application);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
            application.exit(101);
        }
    });
    app().exit(code);
}

// The first value of a type wins: a second call with the same type returns false and leaves the
// stored value in place.
bool Core::manage(std::type_index type, std::shared_ptr<void> value)
{
    std::lock_guard lock(m_state_mutex);
    return m_states.emplace(type, std::move(value)).second;
}

// Hands out a shared reference, so the value stays alive after the lock is released. Gives null
// when nothing of that type is managed.
std::shared_ptr<void> Core::state(std::type_index type) const
{
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

PageResponse Core::serve(std::string_view request_path) const
{
    return serve_page(request_path, *m_context.assets, m_context.config.csp);
}

void Core::push(std::string webview_label, Json const& message, std::function<void()> pushed)
{
    // Compact output. Invalid UTF-8 in a string becomes the replacement character instead of
    // making dump() throw.
    push_text(std::move(webview_label), message.dump(-1, ' ', false, Json::error_handler_t::replace), std::move(pushed));
}

void Core::push_text(std::string webview_label, std::string text, std::function<void()> pushed)
{
    // A queued message must not keep the core alive. If the core is gone when the message's turn
    // comes, it is dropped and `pushed` is never called.
    std::weak_ptr<Core> weak = weak_from_this();
    m_backend->post([weak, label = std::move(webview_label), text = std::move(text), pushed = std::move(pushed)]() mutable {
        auto core = weak.lock();
        if (!core)
            return;
        core->m_backend->push(label, std::move(text));
        if (pushed)
            pushed();
    });
}

// Without a target label, listeners in every web view are matched. Each matching listener gets its
// own message with its own id, so two listeners for one event in the same page mean two pushes.
void Core::emit(std::optional<std::string_view> target_label, std::string_view event, Json const& payload)
{
    // Matches are copied under the lock and pushed after it is released, so the backend is never
    // called with the listener mutex held. A listener removed in between can still be sent this
    // message.
    std::vector<std::pair<std::string, std::uint64_t>> targets;
    {
        std::lock_guard lock(m_listener_mutex);
        for (auto const& [webview, listeners] : m_listeners) {
            if (target_label && webview != *target_label)
                continue;
            for (auto const& listener : listeners) {
                if (listener.event == event)
                    targets.emplace_back(webview, listener.id);
            }
        }
    }
    for (auto& [webview, id] : targets)
        push(webview, Json { { "event", event }, { "payload", payload }, { "listener", id } });
}

std::uint64_t Core::listen(std::string_view webview_label, std::string_view event)
{
    auto id = next_id();
    std::lock_guard lock(m_listener_mutex);
    // The map compares with std::less<>, so the lookup needs no temporary string; one is built
    // only for a label's first listener.
    auto it = m_listeners.find(webview_label);
    if (it == m_listeners.end())
        it = m_listeners.emplace(std::string(webview_label), std::vector<Listener> {}).first;
    it->second.push_back(Listener { id, std::string(event) });
    return id;
}

// Both id and event must match, and an unknown label or id changes nothing. The label's entry
// stays, even if empty, until the page is reset.
void Core::unlisten(std::string_view webview_label, std::string_view event, std::uint64_t id)
{
    std::lock_guard lock(m_listener_mutex);
    auto it = m_listeners.find(webview_label);
    if (it == m_listeners.end())
        return;
    std::erase_if(it->second, [&](Listener const& l) { return l.id == id && l.event == event; });
}

void Core::handle_page_reset(std::string_view webview_label)
{
    std::lock_guard lock(m_listener_mutex);
    if (auto it = m_listeners.find(webview_label); it != m_listeners.end())
        m_listeners.erase(it);
}

// The program's handler runs first and may alter the event. The page is told afterwards, whatever
// the handler did.
void Core::handle_window_event(std::string_view label, WindowEvent& event)
{
    auto application = app();
    Window window(weak_from_this(), std::string(label));
    if (m_handlers.window_event) {
        // An exception is only logged, so the notification or clean-up below still takes place.
        try {
            m_handlers.window_event(application, window, event);
        } catch (std::exception const& error) {
            std::fprintf(stderr, "window event handler failed: %s\n", error.what());
        }
    }
    // The window's label also serves as the web-view label here. A destroyed window gets no event;
    // its listeners are dropped instead.
    switch (event.kind()) {
    case WindowEventKind::CloseRequested:
        emit(label, "shell://close-requested", nullptr);
        break;
    case WindowEventKind::Focused:
        emit(label, "shell://focus", nullptr);
        break;
    case WindowEventKind::Blurred:
        emit(label, "shell://blur", nullptr);
        break;
    case WindowEventKind::Destroyed:
        handle_page_reset(label);
        break;
    }
}

void Core::handle_tray_event(TrayEvent const& event)
{
    if (!m_handlers.tray_event)
        return;
    auto application = app();
    try {
        m_handlers.tray_event(application, event);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "tray event handler failed: %s\n", error.what());
    }
}

void Core::handle_invoke(Invoke call)
{
    call.core = weak_from_this();
    // Replies take the same queue as channel messages and events, so a page
    // sees them in the order the core sent them.
    auto original = std::make_shared<Responder>(std::move(call.responder));
    // Read before the wrapper replaces the responder, so the new one carries the same interest.
    auto interest = original->interest();
    call.responder = Responder([weak = weak_from_this(), original](Reply reply) {
        // A rejection is delivered as text: a JSON string is passed without its quotes, any other
        // value as its JSON form, such as {"code":5}.
        auto deliver = [original, reply = std::move(reply)]() mutable {
            if (reply.ok)
                original->resolve(std::move(reply.value));
            else
                original->reject(reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump());
        };
        // With the core gone there is no queue left, so the reply is delivered directly on the
        // calling thread.
        if (auto core = weak.lock()) {
            core->post(std::move(deliver));
            return;
        }
        deliver();
    }, std::move(interest));
    try {
        // Plugin commands are judged by the authority in route_plugin(); the origin test below
        // covers only the program's own commands.
        if (call.command.starts_with("plugin:")) {
            route_plugin(call);
            return;
        }
        // The program's own commands need no grant, but only our own pages may call them.
        if (!call.origin.is_local()) {
            call.responder.reject(acl_refusal_text(call.command));
            return;
        }
        if (m_handlers.invoke) {
            auto application = app();
            // The handler returns true when it has taken the call; false leads to the "not found"
            // reply.
            if (m_handlers.invoke(application, call))
                return;
        }
        call.responder.reject(not_found_text(call.command));
    } catch (std::exception const& error) {
        // Also catches what built-ins and services throw, since route_plugin() runs inside this
        // try block.
        call.responder.reject(fmt::format("command {} failed: {}", call.command, error.what()));
    }
}

void Core::route_plugin(Invoke& call)
{
    // Permission is checked before the name is taken apart, so it covers built-ins as well as
    // services, and an unknown command without a grant gets the refusal.
    auto admitted = m_context.authority.check(call.command, call.window_label, call.webview_label, call.origin);
    if (!admitted) {
        call.responder.reject(admitted.error());
        return;
    }
    // Skips the seven characters of "plugin:". From "plugin:store|get" this leaves "store|get",
    // split into service "store" and command "get". Without a bar the whole rest is the service
    // and the command is empty. These views point into call.command, which must stay unchanged
    // while they are used.
    std::string_view rest = std::string_view(call.command).substr(7);
    auto bar = rest.find('|');
    auto service_name = rest.substr(0, bar);
    auto command = bar == std::string_view::npos ? std::string_view {} : rest.substr(bar + 1);

    // Built-ins come first, so a service with the same name sees only the commands they decline.
    if (handle_builtin(service_name, command, call))
        return;
    if (auto* service = find_service(service_name)) {
        auto application = app();
        if (service->handle(application, AdmittedCall { command, std::move(*admitted) }, call))
            return;
    }
    call.responder.reject(not_found_text(call.command));
}

// The first service with the name wins. The pointer is borrowed; m_services keeps ownership.
Service* Core::find_service(std::string_view name) const
{
    for (auto const& service : m_services) {
        if (service->name() == name)
            return service.get();
    }
    return nullptr;
}

} // namespace shell::detail
