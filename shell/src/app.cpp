/*
 * Gives the application one handle on the shared Core: managed state, posted work, events,
 * windows, trays and process exit. Calls that look up or create windows, change trays or open a
 * URI go through call_on_main, and the backend's answer comes back as the return value. State,
 * posting and event calls go straight to Core on the calling thread. An App holds Core strongly,
 * while the Window objects it hands out keep a weak reference and a label.
 */
#include "core.hpp"

#include <shell/app.hpp>

#include <cstdio>
#include <cstdlib>

namespace shell {

App::App(std::shared_ptr<detail::Core> core)
    : m_core(std::move(core))
{
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value)
{
    return m_core->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const
{
    return m_core->state(type);
}

void App::run_on_main(std::function<void()> fn) const
{
    m_core->post(std::move(fn));
}

bool App::is_main_thread() const
{
    return m_core->backend().is_main_thread();
}

void App::spawn(std::function<void()> task) const
{
    m_core->spawn(std::move(task));
}

// The answer holds for the moment of the lookup. The returned Window does not pin the real one,
// which may be destroyed before the caller uses it.
std::optional<Window> App::get_window(std::string_view label) const
{
    auto core = m_core;
    std::string wanted(label);
    // The closure can capture locals by reference because call_on_main returns its result, so it
    // has run before they go out of scope.
    bool exists = call_on_main([&] { return core->backend().has_window(wanted); });
    if (!exists)
        return std::nullopt;
    return Window(m_core, wanted);
}

std::expected<Window, std::string> App::create_window(WindowDefinition const& definition) const
{
    auto core = m_core;
    auto created = call_on_main([&] { return core->backend().create_window(definition); });
    if (!created)
        return std::unexpected(created.error());
    return Window(m_core, definition.label);
}

std::vector<std::string> App::window_labels() const
{
    auto core = m_core;
    return call_on_main([&] { return core->backend().window_labels(); });
}

std::expected<void, std::string> App::create_tray(TrayIcon const& icon, std::vector<MenuEntry> const& menu) const
{
    auto core = m_core;
    return call_on_main([&] { return core->backend().create_tray(icon, menu); });
}

std::expected<void, std::string> App::set_tray_menu(std::string_view tray_id, std::vector<MenuEntry> const& menu) const
{
    auto core = m_core;
    return call_on_main([&] { return core->backend().set_tray_menu(tray_id, menu); });
}

bool App::has_tray(std::string_view tray_id) const
{
    auto core = m_core;
    return call_on_main([&] { return core->backend().has_tray(tray_id); });
}

std::expected<void, std::string> App::open_uri(std::string_view uri) const
{
    auto core = m_core;
    return call_on_main([&] { return core->backend().open_uri(uri); });
}

void App::emit(std::string_view event, Json payload) const
{
    m_core->emit(std::nullopt, event, payload);
}

void App::emit_to(std::string_view label, std::string_view event, Json payload) const
{
    m_core->emit(label, event, payload);
}

platform::Host& App::host() const
{
    return *m_core;
}

Context const& App::context() const
{
    return m_core->context();
}

std::string_view App::backend_name() const
{
    return m_core->backend().name();
}

// An empty variable counts as unset. With XDG_DATA_HOME unset, HOME=/home/u and the identifier
// "demo", the result is /home/u/.local/share/demo. The path is only computed; no directory is
// created here.
std::filesystem::path App::data_dir() const
{
    std::filesystem::path base;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::current_path() / ".local" / "share";
    return base / context().config.identity.identifier;
}

void App::exit(int code) const
{
    // Worker, bridge and web threads are still running: static destructors
    // racing them could turn a clean exit into a crash, so leave at once.
    // Everything the program keeps is written through before its call returns;
    // only our clipboard text needs us alive, so it goes to the clipboard
    // manager first (a bounded wait on the clipboard's own thread).
    m_core->backend().hand_off_clipboard();
    // _Exit does not flush stdio buffers, so text still held in stdout or stderr would be lost
    // without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace shell
