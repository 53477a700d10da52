// The shell's own services that the pages call: window, event and app. Every
// other command of the shell's services that a page is granted answers that it
// is not supported here.
#include "core.hpp"
#include "services/command_table.hpp"

#include <shell/args.hpp>

#include <array>
#include <span>
#include <string_view>

namespace shell::detail {

namespace {

// The bodies act on the core that routed the call; all answer on the main thread.
using Command = ServiceCommand<Core*>;

// The shell's own names (the window events shell://close-requested, shell://focus
// and shell://blur): only the windows send them, never a page.
constexpr std::string_view k_shell_event_prefix = "shell://";

// Turns a backend result into the page's answer: an error rejects with its text, a success without
// a value resolves with null, and any other success resolves with the value itself.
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

// An unnamed monitor keeps its "name" member, set to null. The size comes from the edges: left
// 1920 and right 3840 give a width of 1920 at x 1920.
Json monitor_json(MonitorInfo const& monitor)
{
    return Json {
        { "name", monitor.name ? Json(*monitor.name) : Json(nullptr) },
        { "size", size_json(monitor.bounds.right - monitor.bounds.left, monitor.bounds.bottom - monitor.bounds.top) },
        { "position", Json { { "x", monitor.bounds.left }, { "y", monitor.bounds.top } } },
        { "scaleFactor", monitor.scale_factor },
    };
}

// The queries and requests about the calling page's own window, and the monitors.

void available_monitors(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    // One failure rejects the whole query; a page never gets a partial list. With no monitors the
    // answer is an empty list, not an error.
    auto monitors = core->backend().monitors();
    if (!monitors)
        return call.responder.reject(monitors.error());
    Json list = Json::array();
    for (auto const& monitor : *monitors)
        list.push_back(monitor_json(monitor));
    call.responder.resolve(std::move(list));
}

void current_monitor(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    // Two levels of result: the outer one says whether the query worked, the inner one whether
    // there is a monitor. A failed query rejects, while a window on no monitor resolves with null.
    auto monitor = core->backend().window_monitor(call.window_label);
    if (!monitor)
        return call.responder.reject(monitor.error());
    call.responder.resolve(*monitor ? monitor_json(**monitor) : Json(nullptr));
}

void is_visible(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    answer(call, core->backend().is_visible(call.window_label));
}

// A query answered from the window's record: `Field` picks the answer.
template<Json (*Field)(WindowInfo const&)>
void window_field(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    // Fetched anew for each call, so nothing is cached between queries. As `Field` is a template
    // argument, each instantiation has the plain signature that a row of the command table needs.
    auto info = core->backend().window_info(call.window_label);
    if (!info)
        return call.responder.reject(info.error());
    call.responder.resolve(Field(*info));
}

Json inner_size(WindowInfo const& info)
{
    return size_json(info.inner_width, info.inner_height);
}

Json outer_size(WindowInfo const& info)
{
    // The outer size is derived from the window's edges, whereas the inner size is stored in the
    // record as width and height.
    return size_json(info.outer.right - info.outer.left, info.outer.bottom - info.outer.top);
}

Json outer_position(WindowInfo const& info)
{
    return Json { { "x", info.outer.left }, { "y", info.outer.top } };
}

Json scale_factor(WindowInfo const& info)
{
    return info.scale_factor;
}

Json is_focused(WindowInfo const& info)
{
    return info.focused;
}

void hide(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    answer(call, core->backend().hide(call.window_label));
}

void start_dragging(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    answer(call, core->backend().start_dragging(call.window_label));
}

void toggle_maximize(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    answer(call, core->backend().toggle_maximize(call.window_label));
}

void set_size(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    // Both numbers are read as doubles, so a page may send fractions. The width is read first, so
    // when both are missing the page hears only about the width.
    auto width = required_arg<double>(call, "width");
    if (!width)
        return call.responder.reject(width.error());
    auto height = required_arg<double>(call, "height");
    if (!height)
        return call.responder.reject(height.error());
    // Zero is refused along with negative sizes, before the backend is asked to do anything.
    if (*width <= 0 || *height <= 0)
        return call.responder.reject("window size must be positive");
    answer(call, core->backend().set_size(call.window_label, *width, *height));
}

// The first member is the name a page sends, and it need not match the function: toggle_maximize
// answers to "internal_toggle_maximize". Renaming a string here changes what pages must call.
constexpr std::array k_window_commands {
    Command { "available_monitors", Runs::Inline, available_monitors },
    Command { "current_monitor", Runs::Inline, current_monitor },
    Command { "is_visible", Runs::Inline, is_visible },
    Command { "inner_size", Runs::Inline, window_field<inner_size> },
    Command { "outer_size", Runs::Inline, window_field<outer_size> },
    Command { "outer_position", Runs::Inline, window_field<outer_position> },
    Command { "scale_factor", Runs::Inline, window_field<scale_factor> },
    Command { "is_focused", Runs::Inline, window_field<is_focused> },
    Command { "hide", Runs::Inline, hide },
    Command { "start_dragging", Runs::Inline, start_dragging },
    Command { "internal_toggle_maximize", Runs::Inline, toggle_maximize },
    Command { "set_size", Runs::Inline, set_size },
};

// The events between pages.

void listen(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    // Names with the shell's own prefix are not refused here as they are in emit_event: a page may
    // listen to the window events, it just may not send them.
    auto event = required_arg<std::string>(call, "event");
    if (!event)
        return call.responder.reject(event.error());
    if (!valid_event_name(*event))
        return call.responder.reject("invalid event name: " + *event);
    call.responder.resolve(core->listen(call.webview_label, *event));
}

void unlisten(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    auto event = required_arg<std::string>(call, "event");
    if (!event)
        return call.responder.reject(event.error());
    auto id = required_arg<std::uint64_t>(call, "eventId");
    if (!id)
        return call.responder.reject(id.error());
    // The label comes from the call, not from the arguments, so a page cannot name another
    // webview's listener by label. The answer is null whether or not the id was known, because no
    // result is looked at.
    core->unlisten(call.webview_label, *event, *id);
    call.responder.resolve(nullptr);
}

// To every window, or to the window `target` names.
void emit_event(Core& core, std::optional<std::string> const& target, Invoke& call)
{
    // Shared by emit and emit_to, so both keep the same rules: the name must be valid and must not
    // start with the shell's prefix. All checks come before the core is told, so a rejected call
    // sends nothing.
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
    // No target means every window. The view points into `target`, which outlives this call. A
    // payload the page left out is sent as null.
    core.emit(target ? std::optional<std::string_view>(*target) : std::nullopt, *event, payload->value_or(nullptr));
    call.responder.resolve(nullptr);
}

void emit(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    emit_event(*core, std::nullopt, call);
}

void emit_to(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    auto target = required_arg<std::string>(call, "target");
    if (!target)
        return call.responder.reject(target.error());
    // The target is passed on as given; no check here tells whether a window of that name exists.
    emit_event(*core, *target, call);
}

constexpr std::array k_event_commands {
    Command { "listen", Runs::Inline, listen },
    Command { "unlisten", Runs::Inline, unlisten },
    Command { "emit", Runs::Inline, emit },
    Command { "emit_to", Runs::Inline, emit_to },
};

void version(Core* core, App&, AdmittedCall const&, Invoke& call)
{
    call.responder.resolve(core->context().config.identity.version);
}

constexpr std::array k_app_commands {
    Command { "version", Runs::Inline, version },
};

// Ties a service name to its command rows. The span only refers to the constant arrays above, so
// it owns nothing.
struct BuiltinService {
    std::string_view name;
    std::span<Command const> commands;
};

// A service without commands of its own answers each that it is not supported.
constexpr std::array k_builtin_services {
    BuiltinService { "app", k_app_commands },
    BuiltinService { "event", k_event_commands },
    BuiltinService { "image", {} },
    BuiltinService { "menu", {} },
    BuiltinService { "path", {} },
    BuiltinService { "resources", {} },
    BuiltinService { "tray", {} },
    BuiltinService { "webview", {} },
    BuiltinService { "window", k_window_commands },
};

} // namespace

// False means only that the service name is unknown here. Once the name matches, the call is
// settled by a command or by the rejection below and the result is true, so the caller must not
// answer it again.
bool Core::handle_builtin(std::string_view service, std::string_view command, Invoke& call)
{
    auto builtin = std::ranges::find(k_builtin_services, service, &BuiltinService::name);
    if (builtin == k_builtin_services.end())
        return false;
    // Kept in a named local because the command bodies take the app by reference.
    auto application = app();
    // Dispatch reports false when no row has the command's name, which for an empty table is every
    // command. The core passes itself as the first argument of the bodies.
    if (!dispatch(builtin->commands, this, application, AdmittedCall { command, {} }, call))
        call.responder.reject(not_supported_text(call.command));
    return true;
}

} // namespace shell::detail
