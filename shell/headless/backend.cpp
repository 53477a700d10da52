/*
 * Stands in for a desktop window system: windows, trays, clipboard and monitors are kept as
 * records, and a loopback bridge lets a test read them and cause events. HeadlessBackend passes
 * platform calls on to the records held in Impl, in many cases after asking whether a test has
 * made that operation fail for that window. In the other direction, the control routes registered
 * in the constructor turn requests into window, tray, shortcut and invoke calls on the host.
 * set_page_scripts has to come before run, which works once: it stores the host, starts the
 * bridge, posts the ready line and the setup callback, then runs the main loop until it quits.
 */
#include <shell/headless/backend.hpp>

#include "bridge.hpp"
#include "desktop_standins.hpp"
#include "encoding.hpp"
#include <shell/envelope.hpp>
#include "main_loop.hpp"
#include "shortcut_route.hpp"
#include "tray_records.hpp"
#include "window_records.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace shell::headless {

namespace {

void print_ready_line(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // On a pipe stdout is buffered, so without the flush a process waiting for this line might not
    // see it.
    std::fflush(stdout);
}

// One body shape for refusals: the text "x" becomes {"error": "x"}.
ControlResponse control_error(int status, std::string text)
{
    return ControlResponse { status, Json { { "error", std::move(text) } } };
}

// Reads a required text field. A body that is not an object, a missing key, a value that is not a
// string and an empty string all give nullopt, so {"label": ""} is refused just like {}.
std::optional<std::string> string_field(Json const& body, char const* key)
{
    if (!body.is_object())
        return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// Held by shared_ptr so that the route handlers can keep weak references to it; a handler that
// locks one keeps this state alive for the length of its call.
struct HeadlessBackend::Impl {
    Options options;
    // The bridge gets only a weak reference to the loop, inside the posting function that run
    // makes.
    std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
    // Shared with the bridge, as the routes are, through the BridgeLinks that run fills in.
    std::shared_ptr<WindowRecords> records = std::make_shared<WindowRecords>();
    std::shared_ptr<ControlRoutes> routes = std::make_shared<ControlRoutes>();
    TrayRecords trays;
    std::shared_ptr<DesktopStandIns> desktop = std::make_shared<DesktopStandIns>();

    // Window operations a test made fail: (operation, label) to the error text.
    mutable std::mutex failures_mutex;
    // With ("create", "main") mapped to "no display", create_window for "main" returns that text.
    // An entry stays until it is cleared, so it fails each matching call and not just the next
    // one.
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> failures;

    // Returns a copy, so the lock is free again when the caller builds its error. Callers ask
    // before they touch the records, so an injected failure leaves the window as it was.
    std::optional<std::string> injected_failure(std::string_view op, std::string_view label) const
    {
        std::lock_guard lock(failures_mutex);
        auto it = failures.find(std::pair { std::string(op), std::string(label) });
        if (it == failures.end())
            return std::nullopt;
        return it->second;
    }

    // {"label": string, "op": string, "error": string | null}: the operation
    // on that window fails with the text until it is cleared with null.
    void window_failure(ControlRequest const& request, ControlReply const& reply)
    {
        auto label = string_field(request.body, "label");
        auto op = string_field(request.body, "op");
        // "error" must be present even to clear a failure, so a forgotten key is refused and not
        // taken for null.
        if (!label || !op || !request.body.contains("error"))
            return reply(control_error(400, "expected {\"label\": string, \"op\": string, \"error\": string | null}"));
        std::lock_guard lock(failures_mutex);
        auto const& error = request.body["error"];
        if (error.is_string())
            failures[std::pair { *op, *label }] = error.get<std::string>();
        else
            failures.erase(std::pair { *op, *label });
        reply(ControlResponse { 200, Json { { "done", true } } });
    }
    // Null until run stores it.
    std::atomic<platform::Host*> host { nullptr };
    // Ids for control calls that bring none of their own.
    std::atomic<std::uint64_t> next_control_id { 1 };
    // Set before run; read-only once the bridge thread has it.
    std::shared_ptr<std::string const> page_scripts = std::make_shared<std::string const>();

    // Guards the pointer below, which run sets and other methods read. It is not reset when the
    // loop ends, so port, origin and token still answer after that.
    mutable std::mutex bridge_mutex;
    std::unique_ptr<Bridge> bridge;

    // Main thread: what follows when a record goes, whoever removed it.
    void window_gone(std::string const& label)
    {
        {
            std::lock_guard lock(bridge_mutex);
            if (bridge)
                bridge->close_pages(label);
        }
        // Delivered later, as a window system would, so the caller's own call returns first.
        auto* target = host.load();
        // A window can be destroyed before run, when there is no host to tell yet.
        if (!target)
            return;
        // The label is captured by value, because the caller's string may be gone when the loop
        // gets to this.
        loop->post([target, label] {
            WindowEvent destroyed(WindowEventKind::Destroyed);
            target->handle_window_event(label, destroyed);
        });
    }

    // Empty until run has started the bridge. It takes bridge_mutex itself, so a caller must not
    // already hold that lock.
    std::string bridge_origin() const
    {
        std::lock_guard lock(bridge_mutex);
        return bridge ? bridge->origin() : std::string {};
    }

    // Keyed by label, so a window can be looked up directly. Starting from an object makes the
    // answer {} and not null when there are no windows.
    Json windows_json() const
    {
        Json out = Json::object();
        for (auto const& record : records->all())
            out[record.label] = to_json(record);
        return out;
    }

    // Plays the window system for one window. The request is checked in full before anything
    // changes, and the host is called directly, so the reply goes out after its handlers have run.
    // "prevented" can be true only for close-requested.
    void window_event(ControlRequest const& request, ControlReply const& reply)
    {
        auto label = string_field(request.body, "label");
        auto event = string_field(request.body, "event");
        if (!label || !event)
            return reply(control_error(400, "expected {\"label\": string, \"event\": string}"));
        if (*event != "close-requested" && *event != "focus" && *event != "blur")
            return reply(control_error(400, "unknown window event: " + *event));
        if (!records->has(*label))
            return reply(control_error(404, window_not_found_text(*label)));
        auto* target = host.load();

        if (*event == "close-requested") {
            WindowEvent close(WindowEventKind::CloseRequested);
            target->handle_window_event(*label, close);
            // The host's handler decides through the event object, so this is read only after the
            // call.
            bool prevented = close.close_prevented();
            // The handler may have destroyed the window itself.
            if (!prevented && records->remove(*label))
                window_gone(*label);
            return reply(ControlResponse { 200, Json { { "prevented", prevented } } });
        }
        if (*event == "focus") {
            // These are the labels that lose focus to this window. They are told before the new
            // window is, so the host never hears of two focused windows at once. A result without
            // a value counts as none.
            auto blurred = records->take_focus(*label);
            for (auto const& other : blurred.value_or(std::vector<std::string> {})) {
                WindowEvent blur(WindowEventKind::Blurred);
                target->handle_window_event(other, blur);
            }
            WindowEvent focus(WindowEventKind::Focused);
            target->handle_window_event(*label, focus);
            return reply(ControlResponse { 200, Json { { "prevented", false } } });
        }
        (void)records->lose_focus(*label);
        // Sent whether or not the window had the focus, since the result of lose_focus is dropped.
        WindowEvent blur(WindowEventKind::Blurred);
        target->handle_window_event(*label, blur);
        reply(ControlResponse { 200, Json { { "prevented", false } } });
    }

    // Keyed by tray id, and {} when there are no trays.
    Json trays_json() const
    {
        Json out = Json::object();
        for (auto const& record : trays.all())
            out[record.icon.id] = to_json(record);
        return out;
    }

    // A pick or a click as the tray host would report it: only entries the
    // current menu shows, enabled, can be picked.
    void tray_event(ControlRequest const& request, ControlReply const& reply)
    {
        auto tray = string_field(request.body, "tray");
        auto kind = string_field(request.body, "kind");
        if (!tray || !kind)
            return reply(control_error(400, "expected {\"tray\": string, \"kind\": \"menu-item\" | \"left-click\", \"id\"?: string}"));
        auto record = trays.find(*tray);
        if (!record)
            return reply(control_error(404, record.error()));
        TrayEvent event;
        event.tray_id = *tray;
        if (*kind == "left-click") {
            event.kind = TrayEvent::Kind::LeftClickUp;
        } else if (*kind == "menu-item") {
            auto id = string_field(request.body, "id");
            if (!id)
                return reply(control_error(400, "a menu-item event needs an \"id\""));
            // Checked against the menu as it is recorded now, so an id that only an earlier menu
            // had gets 404.
            if (!find_pickable_item(record->menu, *id))
                return reply(control_error(404, "no enabled menu item `" + *id + "` in tray " + *tray));
            event.kind = TrayEvent::Kind::MenuItem;
            event.id = *id;
        } else {
            return reply(control_error(400, "unknown tray event kind: " + *kind));
        }
        // The refusals above return first, so the host sees only events with a known tray and a
        // complete kind.
        host.load()->handle_tray_event(event);
        reply(ControlResponse { 200, Json { { "delivered", true } } });
    }

    // A call as one of our own pages in that window would make it.
    void invoke(ControlRequest const& request, ControlReply const& reply)
    {
        auto label = string_field(request.body, "label");
        if (!label)
            return reply(control_error(400, "expected {\"label\": string, \"cmd\": string, \"args\"?: object}"));
        // The label sits in the same object as the call, so one body carries both. A refusal goes
        // back in an envelope with the id from the parser's error.
        auto parsed = parse_call_object(request.body, IdRule::Optional);
        if (!parsed)
            return reply(ControlResponse { 400, error_envelope(parsed.error().id, parsed.error().text) });
        // A given id is passed back as it came. Without one the counter supplies it, so the first
        // such call is answered under id 1 and the next under 2.
        Json id = parsed->id.is_null() ? Json(next_control_id.fetch_add(1)) : parsed->id;

        Invoke call;
        call.command = std::move(parsed->command);
        call.payload = std::move(parsed->payload);
        call.window_label = *label;
        call.webview_label = *label;
        // A label without a window is not refused here: the call still goes to the host, marked
        // Remote.
        bool local = records->has(*label);
        call.origin = PageOrigin { local ? OriginKind::Local : OriginKind::Remote, bridge_origin() };
        // The responder holds its own copies of reply and id, so the answer may come after this
        // method has returned. The HTTP status is 200 whatever the answer is; the envelope tells
        // success from failure.
        call.responder = Responder([reply, id](Reply answer) { reply(ControlResponse { 200, reply_envelope(id, answer) }); });
        host.load()->handle_invoke(std::move(call));
    }
};

// Routes are registered here but cannot be reached over the bridge until run starts it.
HeadlessBackend::HeadlessBackend(Options options)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->options = std::move(options);
    // Impl owns the routes, so a handler with a shared_ptr back to it would keep both alive for
    // good. Handlers hold this weak one and lock it for each request.
    std::weak_ptr<Impl> weak = m_impl;
    // Makes a route handler out of an Impl member function, so the longer handlers can be methods
    // while the short ones below stay lambdas.
    auto with_impl = [weak](auto member) {
        return [weak, member](ControlRequest const& request, ControlReply reply) {
            if (auto impl = weak.lock())
                (impl.get()->*member)(request, reply);
        };
    };
    m_impl->routes->add("GET", "windows", [weak](ControlRequest const&, ControlReply reply) {
        if (auto impl = weak.lock())
            reply(ControlResponse { 200, impl->windows_json() });
    });
    m_impl->routes->add("GET", "log", [weak](ControlRequest const&, ControlReply reply) {
        if (auto impl = weak.lock())
            reply(ControlResponse { 200, impl->records->log() });
    });
    m_impl->routes->add("GET", "tray", [weak](ControlRequest const&, ControlReply reply) {
        if (auto impl = weak.lock())
            reply(ControlResponse { 200, impl->trays_json() });
    });
    m_impl->routes->add("GET", "opened-uris", [weak](ControlRequest const&, ControlReply reply) {
        if (auto impl = weak.lock())
            reply(ControlResponse { 200, Json(impl->trays.opened()) });
    });
    m_impl->routes->add("POST", "window-event", with_impl(&Impl::window_event));
    m_impl->routes->add("POST", "tray-event", with_impl(&Impl::tray_event));
    m_impl->routes->add("POST", "invoke", with_impl(&Impl::invoke));
    m_impl->routes->add("POST", "window-failure", with_impl(&Impl::window_failure));
    for (auto const* path : { "desktop/foreground", "desktop/window-gone", "desktop/window-refuses", "desktop/clipboard",
             "desktop/app", "desktop/input", "desktop/keys", "desktop/triggers", "desktop/screen", "desktop/clear-log" }) {
        m_impl->routes->add("POST", path, [weak](ControlRequest const& request, ControlReply reply) {
            if (auto impl = weak.lock())
                reply(impl->desktop->control(request.path, request.body));
        });
    }
    m_impl->routes->add("GET", "desktop", [weak](ControlRequest const& request, ControlReply reply) {
        if (auto impl = weak.lock())
            reply(impl->desktop->control(request.path, request.body));
    });
    // The host is loaded at each request, because it is still null when the route is registered.
    m_impl->routes->add("POST", "shortcut", [weak](ControlRequest const& request, ControlReply reply) {
        if (auto impl = weak.lock())
            shortcut_event(impl->host.load(), request, reply);
    });
}

// There is no bridge if run was never called. After a finished run it is stopped already, and the
// second stop returns at once.
HeadlessBackend::~HeadlessBackend()
{
    std::lock_guard lock(m_impl->bridge_mutex);
    if (m_impl->bridge)
        m_impl->bridge->stop();
}

// Returns 101 if the backend cannot start, otherwise the code the loop ended with.
int HeadlessBackend::run(platform::Host& host, std::function<void()> on_ready)
{
    auto& impl = *m_impl;
    {
        std::lock_guard lock(impl.bridge_mutex);
        // The pointer stays set after the loop ends, so a second run is refused even then.
        if (impl.bridge) {
            std::fprintf(stderr, "the headless backend runs only once\n");
            return 101;
        }
    }
    // Must come before the bridge starts, since control requests can arrive from then on and their
    // handlers count on a host.
    impl.host.store(&host);
    auto token = random_hex(16);
    if (!token) {
        std::fprintf(stderr, "Failed to start the bridge: %s\n", token.error().c_str());
        return 101;
    }
    // Weak, so work arriving from the bridge after the loop is gone is dropped, and the bridge
    // does not keep the loop alive.
    std::weak_ptr<MainLoop> weak_loop = impl.loop;
    BridgeLinks links {
        &host,
        [weak_loop](std::function<void()> fn) {
            if (auto loop = weak_loop.lock())
                loop->post(std::move(fn));
        },
        impl.records,
        impl.routes,
        impl.page_scripts,
    };
    auto bridge = Bridge::start(std::move(links), impl.options.limits, *token);
    if (!bridge) {
        std::fprintf(stderr, "Failed to start the bridge: %s\n", bridge.error().c_str());
        return 101;
    }
    // Origin and token go on one line, since a client needs both. It is built before the bridge is
    // moved into Impl, which leaves the local pointer empty.
    std::string line = "bridge " + (*bridge)->origin() + "/ token=" + *token;
    {
        // Locked only for the move. From here on push, port, origin and token find the bridge.
        std::lock_guard lock(impl.bridge_mutex);
        impl.bridge = std::move(*bridge);
    }

    // An announce function in the options takes the place of printing to stdout.
    auto announce = impl.options.announce ? impl.options.announce : print_ready_line;
    // By the time the loop runs this, the bridge is already listening, so a reader can connect as
    // soon as it sees the line.
    impl.loop->post([announce, line] { announce(line); }, Placement::Front);
    // The loop is captured as a plain pointer, because a shared_ptr stored in the loop's own queue
    // would make the loop keep itself alive.
    impl.loop->post(
        [loop = impl.loop.get(), on_ready = std::move(on_ready)] {
            if (!on_ready)
                return;
            try {
                on_ready();
            } catch (std::exception const& error) {
                // A setup callback that throws a std::exception ends the loop with 101, and the
                // exception goes no further.
                std::fprintf(stderr, "Failed to setup app: %s\n", error.what());
                loop->quit(101);
            }
        },
        Placement::Front);

    int code = impl.loop->run();
    // stop joins the bridge thread while this lock is held, so code on that thread must not wait
    // for bridge_mutex.
    std::lock_guard lock(impl.bridge_mutex);
    impl.bridge->stop();
    return code;
}

void HeadlessBackend::post(std::function<void()> fn)
{
    m_impl->loop->post(std::move(fn));
}

bool HeadlessBackend::is_main_thread() const
{
    return m_impl->loop->is_main_thread();
}

// Joins the scripts into one text: "a" and "b" become "a", a line with ";", "b" and another line
// with ";".
void HeadlessBackend::set_page_scripts(std::vector<std::string> scripts)
{
    std::string joined;
    for (auto const& script : scripts) {
        // Each on its own statement boundary, so one script's last line cannot run into the next.
        joined += script;
        joined += "\n;\n";
    }
    // Replaces the pointer and leaves the old string alone. run hands the bridge the string that
    // is current then, so a later call does not reach a bridge already started.
    m_impl->page_scripts = std::make_shared<std::string const>(std::move(joined));
}

void HeadlessBackend::quit(int exit_code)
{
    m_impl->loop->quit(exit_code);
}

std::expected<void, std::string> HeadlessBackend::create_window(WindowDefinition const& definition)
{
    // The failure is looked up by the label the window would get, so a test can set it before the
    // window exists.
    if (auto failure = m_impl->injected_failure("create", definition.label))
        return std::unexpected(*failure);
    return m_impl->records->create(definition);
}

bool HeadlessBackend::has_window(std::string_view label) const
{
    return m_impl->records->has(label);
}

std::vector<std::string> HeadlessBackend::window_labels() const
{
    return m_impl->records->labels();
}

std::expected<void, std::string> HeadlessBackend::show(std::string_view label)
{
    if (auto failure = m_impl->injected_failure("show", label))
        return std::unexpected(*failure);
    return m_impl->records->show(label);
}

std::expected<void, std::string> HeadlessBackend::hide(std::string_view label)
{
    if (auto failure = m_impl->injected_failure("hide", label))
        return std::unexpected(*failure);
    return m_impl->records->hide(label);
}

std::expected<void, std::string> HeadlessBackend::set_focus(std::string_view label)
{
    if (auto failure = m_impl->injected_failure("set_focus", label))
        return std::unexpected(*failure);
    auto focused = m_impl->records->set_focus(label);
    if (focused) {
        if (auto record = m_impl->records->find(label))
            m_impl->desktop->focus_own_window(std::int64_t(record->id));
    }
    return focused;
}

std::expected<void, std::string> HeadlessBackend::unminimize(std::string_view label)
{
    return m_impl->records->unminimize(label);
}

// A failed destroy closes no pages and posts no event. A close-requested event removes the record
// by itself, so a failure set for "destroy" does not stop it.
std::expected<void, std::string> HeadlessBackend::destroy(std::string_view label)
{
    if (auto failure = m_impl->injected_failure("destroy", label))
        return std::unexpected(*failure);
    auto destroyed = m_impl->records->destroy(label);
    if (destroyed)
        m_impl->window_gone(std::string(label));
    return destroyed;
}

// Does not ask injected_failure, and neither do unminimize, start_dragging and toggle_maximize, so
// a failure set under those names has no effect.
std::expected<void, std::string> HeadlessBackend::set_size(std::string_view label, double width, double height)
{
    return m_impl->records->set_size(label, width, height);
}

std::expected<void, std::string> HeadlessBackend::set_decorations(std::string_view label, bool decorated)
{
    if (auto failure = m_impl->injected_failure("set_decorations", label))
        return std::unexpected(*failure);
    return m_impl->records->set_decorations(label, decorated);
}

std::expected<void, std::string> HeadlessBackend::start_dragging(std::string_view label)
{
    return m_impl->records->start_dragging(label);
}

std::expected<void, std::string> HeadlessBackend::toggle_maximize(std::string_view label)
{
    return m_impl->records->toggle_maximize(label);
}

// An unknown label is an error and not false, so a hidden window can be told from a missing one.
std::expected<bool, std::string> HeadlessBackend::is_visible(std::string_view label) const
{
    auto record = m_impl->records->find(label);
    if (!record)
        return std::unexpected(record.error());
    return record->visible;
}

// The record's id serves as the handle.
std::expected<std::uint64_t, std::string> HeadlessBackend::native_handle(std::string_view label) const
{
    if (auto failure = m_impl->injected_failure("native_handle", label))
        return std::unexpected(*failure);
    auto record = m_impl->records->find(label);
    if (!record)
        return std::unexpected(record.error());
    return record->id;
}

// Without a bridge the message is dropped with no error. Otherwise it is sent from the bridge's
// thread and may still be on its way when this returns.
void HeadlessBackend::push(std::string_view webview_label, std::string message)
{
    std::lock_guard lock(m_impl->bridge_mutex);
    if (m_impl->bridge)
        m_impl->bridge->push(std::string(webview_label), std::move(message));
}

std::expected<void, std::string> HeadlessBackend::create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu)
{
    return m_impl->trays.create(icon, menu);
}

std::expected<void, std::string> HeadlessBackend::set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu)
{
    return m_impl->trays.set_menu(tray_id, menu);
}

bool HeadlessBackend::has_tray(std::string_view tray_id) const
{
    return m_impl->trays.has(tray_id);
}

// Notes the URI for opened_uris and the "opened-uris" route, and reports success in every case.
std::expected<void, std::string> HeadlessBackend::open_uri(std::string_view uri)
{
    m_impl->trays.record_opened(uri);
    return {};
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> HeadlessBackend::create_input_simulator()
{
    return m_impl->desktop->create_input_simulator();
}

platform::KeysState HeadlessBackend::keys_state()
{
    return m_impl->desktop->keys_state();
}

platform::ShortcutTriggers HeadlessBackend::shortcut_triggers()
{
    return m_impl->desktop->shortcut_triggers();
}

std::expected<std::optional<std::int64_t>, std::string> HeadlessBackend::foreground_window()
{
    return m_impl->desktop->foreground_window();
}

std::expected<void, ActivationFailure> HeadlessBackend::activate_window(std::int64_t window)
{
    return m_impl->desktop->activate_window(window);
}

std::uint64_t HeadlessBackend::clipboard_change_count() const
{
    return m_impl->desktop->clipboard_change_count();
}

std::expected<std::optional<std::string>, std::string> HeadlessBackend::read_clipboard_text(std::chrono::milliseconds wait)
{
    return m_impl->desktop->read_clipboard_text(wait);
}

std::expected<void, std::string> HeadlessBackend::write_clipboard_text(std::string text)
{
    return m_impl->desktop->write_clipboard_text(std::move(text));
}

std::optional<std::string> HeadlessBackend::own_clipboard_text()
{
    return m_impl->desktop->own_clipboard_text();
}

std::expected<bool, std::string> HeadlessBackend::clipboard_held_by(std::int64_t window)
{
    return m_impl->desktop->clipboard_held_by(window);
}

std::expected<std::optional<std::string>, std::string> HeadlessBackend::read_selection_text(std::int64_t window,
    std::chrono::milliseconds)
{
    return m_impl->desktop->read_selection_text(window);
}

std::expected<void, std::string> HeadlessBackend::write_selection_text(std::string text)
{
    return m_impl->desktop->write_selection_text(std::move(text));
}

std::expected<std::vector<std::string>, std::string> HeadlessBackend::window_class(std::int64_t window)
{
    return m_impl->desktop->window_class(window);
}

std::expected<ScreenPoint, std::string> HeadlessBackend::cursor_position()
{
    return m_impl->desktop->cursor_position();
}

std::expected<std::optional<ScreenRect>, std::string> HeadlessBackend::monitor_work_area(ScreenPoint point)
{
    return m_impl->desktop->monitor_work_area(point);
}

// window_monitor and window_info both build on this, so a failure set for "outer_rect" reaches
// them too. lround takes halves away from zero: x 100 and width 800.5 give a right edge of 901.
std::expected<ScreenRect, std::string> HeadlessBackend::window_outer_rect(std::string_view label)
{
    if (auto failure = m_impl->injected_failure("outer_rect", label))
        return std::unexpected(*failure);
    auto record = m_impl->records->find(label);
    if (!record)
        return std::unexpected(record.error());
    // No frame: the outer rectangle is the inner size at the window's position.
    return ScreenRect { record->x, record->y, record->x + std::int32_t(std::lround(record->width)),
        record->y + std::int32_t(std::lround(record->height)) };
}

namespace {

// Stand-in monitors have no names and draw one physical pixel per logical one.
MonitorInfo stand_in_monitor(ScreenRect bounds)
{
    return MonitorInfo { std::nullopt, bounds, 1.0 };
}

// Shared area of two rectangles. Spans of 0 to 800 and 700 to 1500 share a width of 100, which at
// a shared height of 600 gives 60000. Both sides must be positive: apart on both axes, say -100
// and -50, the bare product would be a false 5000. Rectangles that only touch give 0.
std::int64_t overlap(ScreenRect const& a, ScreenRect const& b)
{
    std::int64_t const width = std::min(a.right, b.right) - std::max(a.left, b.left);
    std::int64_t const height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

std::expected<std::vector<MonitorInfo>, std::string> HeadlessBackend::monitors()
{
    std::vector<MonitorInfo> monitors;
    for (auto const& bounds : m_impl->desktop->monitor_bounds())
        monitors.push_back(stand_in_monitor(bounds));
    return monitors;
}

// Picks the monitor that holds the largest part of the window. With a window 800 wide and 600 high
// at x 0, monitors spanning 0 to 500 and 500 to 1500 get 300000 and 180000, so the first wins.
std::expected<std::optional<MonitorInfo>, std::string> HeadlessBackend::window_monitor(std::string_view label)
{
    auto outer = window_outer_rect(label);
    if (!outer)
        return std::unexpected(outer.error());
    std::optional<MonitorInfo> best;
    std::int64_t most = 0;
    for (auto const& bounds : m_impl->desktop->monitor_bounds()) {
        // Strictly greater, starting from 0: a monitor without overlap is never chosen, a tie
        // stays with the earlier one, and a window outside all monitors gives nullopt, which is
        // not an error.
        if (auto shared = overlap(*outer, bounds); shared > most) {
            most = shared;
            best = stand_in_monitor(bounds);
        }
    }
    return best;
}

// The inner size is rounded as in window_outer_rect, so it matches the outer rectangle's width and
// height. If that call fails, the whole answer fails, even though the record was found.
std::expected<WindowInfo, std::string> HeadlessBackend::window_info(std::string_view label)
{
    auto record = m_impl->records->find(label);
    if (!record)
        return std::unexpected(record.error());
    auto outer = window_outer_rect(label);
    if (!outer)
        return std::unexpected(outer.error());
    return WindowInfo { std::int32_t(std::lround(record->width)), std::int32_t(std::lround(record->height)), *outer, 1.0,
        record->focused };
}

// No window event is sent to the host from here.
std::expected<void, std::string> HeadlessBackend::move_window(std::string_view label, std::int32_t x, std::int32_t y)
{
    if (auto failure = m_impl->injected_failure("move", label))
        return std::unexpected(*failure);
    return m_impl->records->move(label, x, y);
}

// Adding a method and path that exist already replaces the handler, and that includes the routes
// set up in the constructor.
void HeadlessBackend::add_control_route(std::string method, std::string path, ControlHandler handler)
{
    m_impl->routes->add(std::move(method), std::move(path), std::move(handler));
}

std::vector<WindowRecord> HeadlessBackend::windows() const
{
    return m_impl->records->all();
}

Json HeadlessBackend::call_log() const
{
    return m_impl->records->log();
}

std::vector<TrayRecord> HeadlessBackend::trays() const
{
    return m_impl->trays.all();
}

std::vector<std::string> HeadlessBackend::opened_uris() const
{
    return m_impl->trays.opened();
}

// 0 until run has started the bridge; a listening bridge has a port other than 0.
std::uint16_t HeadlessBackend::port() const
{
    std::lock_guard lock(m_impl->bridge_mutex);
    return m_impl->bridge ? m_impl->bridge->port() : 0;
}

std::string HeadlessBackend::origin() const
{
    return m_impl->bridge_origin();
}

// Empty until run has started the bridge.
std::string HeadlessBackend::token() const
{
    std::lock_guard lock(m_impl->bridge_mutex);
    return m_impl->bridge ? m_impl->bridge->token() : std::string {};
}

} // namespace shell::headless

namespace shell::platform {

// Uses default options, so the ready line goes to stdout unless those options name an announce
// function.
std::unique_ptr<Backend> create_default_backend()
{
    return std::make_unique<headless::HeadlessBackend>();
}

} // namespace shell::platform
