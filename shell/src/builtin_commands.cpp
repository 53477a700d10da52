// The shell's own services that the pages call: window, event and app. Every
// other command of the shell's services that a page is granted answers that it
// is not supported here.
#include "core.hpp"

#include <shell/args.hpp>

#include <array>
#include <string_view>

namespace shell::detail {

namespace {

constexpr std::array k_builtin_services { "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window" };

// The shell's own names (the window events shell://close-requested, shell://focus
// and shell://blur): only the windows send them, never a page.
constexpr std::string_view k_shell_event_prefix = "shell://";

template<typename T>
void answer(Invoke& call, std::expected<T, std::string> const& result)
{
    if (!result) {
        call.responder.reject(result.error());
        return;
    }
    if constexpr (std::is_void_v<T>)
        call.responder.resolve(nullptr);
    else
        call.responder.resolve(*result);
}

Json size_json(std::int32_t width, std::int32_t height)
{
    return Json { { "width", width }, { "height", height } };
}

Json monitor_json(MonitorInfo const& monitor)
{
    return Json {
        { "name", monitor.name ? Json(*monitor.name) : Json(nullptr) },
        { "size", size_json(monitor.bounds.right - monitor.bounds.left, monitor.bounds.bottom - monitor.bounds.top) },
        { "position", Json { { "x", monitor.bounds.left }, { "y", monitor.bounds.top } } },
        { "scaleFactor", monitor.scale_factor },
    };
}

// The queries about the calling page's own window and the monitors; false for
// a command that is none of them.
bool window_query(platform::Backend& backend, std::string_view command, Invoke& call)
{
    auto const& label = call.window_label;
    if (command == "available_monitors") {
        auto monitors = backend.monitors();
        if (!monitors)
            return call.responder.reject(monitors.error()), true;
        Json list = Json::array();
        for (auto const& monitor : *monitors)
            list.push_back(monitor_json(monitor));
        return call.responder.resolve(std::move(list)), true;
    }
    if (command == "current_monitor") {
        auto monitor = backend.window_monitor(label);
        if (!monitor)
            return call.responder.reject(monitor.error()), true;
        return call.responder.resolve(*monitor ? monitor_json(**monitor) : Json(nullptr)), true;
    }
    if (command == "is_visible") {
        answer(call, backend.is_visible(label));
        return true;
    }
    if (command != "inner_size" && command != "outer_size" && command != "outer_position" && command != "scale_factor"
        && command != "is_focused")
        return false;
    auto info = backend.window_info(label);
    if (!info)
        return call.responder.reject(info.error()), true;
    if (command == "inner_size")
        call.responder.resolve(size_json(info->inner_width, info->inner_height));
    else if (command == "outer_size")
        call.responder.resolve(size_json(info->outer.right - info->outer.left, info->outer.bottom - info->outer.top));
    else if (command == "outer_position")
        call.responder.resolve(Json { { "x", info->outer.left }, { "y", info->outer.top } });
    else if (command == "scale_factor")
        call.responder.resolve(info->scale_factor);
    else
        call.responder.resolve(info->focused);
    return true;
}

void window_command(Core& core, std::string_view command, Invoke& call)
{
    auto& backend = core.backend();
    auto const& label = call.window_label;
    if (window_query(backend, command, call))
        return;
    if (command == "hide")
        return answer(call, backend.hide(label));
    if (command == "start_dragging")
        return answer(call, backend.start_dragging(label));
    if (command == "internal_toggle_maximize")
        return answer(call, backend.toggle_maximize(label));
    if (command == "set_size") {
        auto width = required_arg<double>(call, "width");
        if (!width)
            return call.responder.reject(width.error());
        auto height = required_arg<double>(call, "height");
        if (!height)
            return call.responder.reject(height.error());
        if (*width <= 0 || *height <= 0)
            return call.responder.reject("window size must be positive");
        return answer(call, backend.set_size(label, *width, *height));
    }
    call.responder.reject(not_supported_text(call.command));
}

void event_command(Core& core, std::string_view command, Invoke& call)
{
    if (command == "listen") {
        auto event = required_arg<std::string>(call, "event");
        if (!event)
            return call.responder.reject(event.error());
        if (!valid_event_name(*event))
            return call.responder.reject("invalid event name: " + *event);
        return call.responder.resolve(core.listen(call.webview_label, *event));
    }
    if (command == "unlisten") {
        auto event = required_arg<std::string>(call, "event");
        if (!event)
            return call.responder.reject(event.error());
        auto id = required_arg<std::uint64_t>(call, "eventId");
        if (!id)
            return call.responder.reject(id.error());
        core.unlisten(call.webview_label, *event, *id);
        return call.responder.resolve(nullptr);
    }
    if (command == "emit" || command == "emit_to") {
        std::optional<std::string> target;
        if (command == "emit_to") {
            auto label = required_arg<std::string>(call, "target");
            if (!label)
                return call.responder.reject(label.error());
            target = std::move(*label);
        }
        auto event = required_arg<std::string>(call, "event");
        if (!event)
            return call.responder.reject(event.error());
        if (!valid_event_name(*event))
            return call.responder.reject("invalid event name: " + *event);
        if (event->starts_with(k_shell_event_prefix))
            return call.responder.reject("event name reserved for the windows: " + *event);
        auto payload = optional_arg<Json>(call, "payload");
        if (!payload)
            return call.responder.reject(payload.error());
        core.emit(target ? std::optional<std::string_view>(*target) : std::nullopt, *event, payload->value_or(nullptr));
        return call.responder.resolve(nullptr);
    }
    call.responder.reject(not_supported_text(call.command));
}

void app_command(Core& core, std::string_view command, Invoke& call)
{
    if (command == "version")
        return call.responder.resolve(core.context().config.identity.version);
    call.responder.reject(not_supported_text(call.command));
}

} // namespace

bool Core::handle_builtin(std::string_view service, std::string_view command, Invoke& call)
{
    if (std::ranges::find(k_builtin_services, service) == k_builtin_services.end())
        return false;
    if (service == "window")
        window_command(*this, command, call);
    else if (service == "event")
        event_command(*this, command, call);
    else if (service == "app")
        app_command(*this, command, call);
    else
        call.responder.reject(not_supported_text(call.command));
    return true;
}

} // namespace shell::detail
