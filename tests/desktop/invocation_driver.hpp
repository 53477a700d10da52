// What the drivers of the real program share (invocation_everyday_check, invocation_desktop_check):
// run inside run.sh's display, window manager and bus, they drive the program
// from inside its process. TAP lines; commands go through the program's own
// command entry as the pages send them, scripts into its pages, keys through
// XTest; the program's debug log tells where its invocations stand.
#pragma once

#include "child_process.hpp"
#include "core.hpp"
#include "x11_clipboard.hpp"
#include "x11_connection.hpp"
#include "x11_hotkeys.hpp"
#include "x11_input.hpp"

#include <app/run.hpp>
#include <shell/desktop/testing.hpp>
#include <shell/service.hpp>

#include <sqlite3.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace invocation_driver {

using namespace std::chrono_literals;
namespace x11 = shell::desktop::x11;
using Clock = std::chrono::steady_clock;
using shell::Json;

// The program's data folder, where its debug log is written.
inline std::filesystem::path g_data;
inline std::string g_text_app;
constexpr char const* k_global = "CommandOrControl+Shift+K";

inline int g_passed = 0;
inline int g_failed = 0;

inline void check(std::string const& name, bool ok, std::string const& detail = {})
{
    ++(ok ? g_passed : g_failed);
    std::printf("%s - %s%s\n", ok ? "ok" : "not ok", name.c_str(), ok || detail.empty() ? "" : (" (" + detail + ")").c_str());
    std::fflush(stdout);
}

// Polls without touching the GLib context, which belongs to the program's
// main thread; up to the bound of a stuck program (child_process.hpp).
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = desktop_test::k_stuck)
{
    auto const end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

inline std::vector<std::string> debug_lines()
{
    std::ifstream file(g_data / "debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

inline std::size_t count_lines(std::string const& text)
{
    std::size_t count = 0;
    for (auto const& line : debug_lines())
        count += line.find(text) != std::string::npos;
    return count;
}

inline std::string last_line(std::string const& text)
{
    auto lines = debug_lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(text) != std::string::npos)
            return *it;
    }
    return {};
}

constexpr char const* k_called = "=== open_prompt_window called ===";
constexpr char const* k_completed = "=== open_prompt_window completed ===";

// A command as a page of window `label` sends it; the answer as {"ok"} or {"err"}.
inline Json call(shell::App const& app, std::string const& label, std::string const& command, Json args = Json::object())
{
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    auto future = answer->get_future();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.payload = std::move(args);
    invoke.window_label = label;
    invoke.webview_label = label;
    invoke.origin = shell::PageOrigin { shell::OriginKind::Local, "app://localhost" };
    invoke.responder = shell::Responder([answer](shell::Reply reply) { answer->set_value(std::move(reply)); });
    auto moved = std::make_shared<shell::Invoke>(std::move(invoke));
    app.run_on_main([app, moved] { app.host().handle_invoke(std::move(*moved)); });
    if (future.wait_for(desktop_test::k_stuck) != std::future_status::ready)
        return Json { { "err", "no answer" } };
    auto reply = future.get();
    return reply.ok ? Json { { "ok", reply.value } } : Json { { "err", reply.value } };
}

// A script in the page of window `label`, on the main thread; its value as JSON text.
inline std::string page_script(shell::App const& app, std::string const& label, std::string body)
{
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app.run_on_main([app, label, body = std::move(body), answer] {
        shell::desktop::testing::run_script(app.core()->backend(), label, body, [answer](auto result) {
            answer->set_value(result ? *result : "error: " + result.error());
        });
    });
    if (future.wait_for(desktop_test::k_stuck) != std::future_status::ready)
        return "error: no answer";
    return future.get();
}

struct Keyboard {
    std::unique_ptr<x11::Connection> connection = x11::Connection::open().value();

    void key(KeySym sym, bool down)
    {
        Display* display = connection->display();
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
    }
    // Control+Shift+K down and up, as a person presses it; answers when it was let go.
    Clock::time_point press_global()
    {
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        // K by its place: another layout names that key otherwise.
        Display* display = connection->display();
        KeyCode const k = x11::keycode_of(display, "K");
        XTestFakeKeyEvent(display, k, True, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(15ms);
        XTestFakeKeyEvent(display, k, False, CurrentTime);
        key(XK_Shift_L, false);
        key(XK_Control_L, false);
        XSync(display, False);
        return Clock::now();
    }
};

struct TextApp {
    explicit TextApp(std::vector<std::string> args)
        : child([&] {
            args.insert(args.begin(), g_text_app);
            return args;
        }())
    {
        auto id = child.wait_for("window ");
        window = id ? std::stoll(*id) : 0;
    }
    desktop_test::Child child;
    std::int64_t window { 0 };
};

inline bool in_front(x11::Input& input, std::int64_t window)
{
    auto front = input.foreground_window();
    return front && *front && **front == window;
}

inline bool bring_forward(x11::Input& input, std::int64_t window)
{
    (void)input.activate_window(window, 0);
    return eventually([&] { return in_front(input, window); }, 5s);
}

inline std::optional<::Window> window_of(shell::App const& app, std::string const& label)
{
    auto window = app.get_window(label);
    auto handle = window ? window->native_handle() : std::expected<std::uint64_t, std::string>(std::unexpected(""));
    if (!handle)
        return std::nullopt;
    return ::Window(*handle);
}

inline bool viewable(Display* display, std::optional<::Window> window)
{
    XWindowAttributes attributes {};
    return window && XGetWindowAttributes(display, *window, &attributes) && attributes.map_state == IsViewable;
}

inline bool prompt_viewable(shell::App const& app, Display* display)
{
    return viewable(display, window_of(app, "prompt"));
}

constexpr char const* k_refresh_called = "=== refresh_all_shortcuts_command called ===";
constexpr char const* k_refresh_completed = "=== refresh_all_shortcuts_command completed ===";

// Focus on the main window re-registers every shortcut; a key tapped or a
// shortcut asked for meanwhile finds none. Kept hidden, the window manager
// cannot hand it the focus when another of our windows hides.
inline void hide_main_window(shell::App const& app, Display* display)
{
    (void)call(app, "main", "plugin:window|hide");
    eventually([&] { return !viewable(display, window_of(app, "main")); }, 5s);
    eventually([] { return count_lines(k_refresh_completed) == count_lines(k_refresh_called); });
}

// What every drive opens first: the desktop functions it checks the program
// with and keys of its own, once the prompt page is up. Without the functions
// the run has failed: said, and the program ends.
struct Opening {
    std::shared_ptr<x11::Input> input;
    std::unique_ptr<x11::Clipboard> clipboard;
    Keyboard keyboard;
};

inline std::optional<Opening> open_drive(shell::App const& app)
{
    auto input = x11::Input::open();
    auto clipboard = x11::Clipboard::start();
    if (!input || !clipboard) {
        check("the desktop functions open", false);
        app.exit(1);
        return std::nullopt;
    }
    std::optional<Opening> opened { Opening { std::move(*input), std::move(*clipboard), Keyboard {} } };
    check("the prompt page is up", eventually([] { return count_lines("PromptWindowContent mounted") > 0; }));
    return opened;
}

inline void hide_prompt(shell::App const& app)
{
    (void)call(app, "prompt", "plugin:window|hide");
}

inline std::string payload_length(std::string const& text)
{
    return "content_length=" + std::to_string(text.size()) + ", ";
}

// The summary, and the debug log when something failed; the exit code.
inline void finish(shell::App const& app)
{
    std::printf("# %d passed, %d failed\n", g_passed, g_failed);
    if (g_failed) {
        std::printf("# debug log:\n");
        for (auto const& line : debug_lines())
            std::printf("#   %s\n", line.c_str());
    }
    std::fflush(stdout);
    app.exit(g_failed ? 1 : 0);
}

// The driver's service in the program: the prompt row the driver needs is in
// the database before the start-up registration reads it, and the driver runs
// on a thread of its own once the program is ready.
class DriverService final : public shell::Service {
public:
    DriverService(std::string name, std::string prompt_row, std::function<void(shell::App)> drive)
        : m_name(std::move(name))
        , m_prompt_row(std::move(prompt_row))
        , m_drive(std::move(drive))
    {
    }

    std::string_view name() const override { return m_name; }

    std::expected<void, std::string> start(shell::App&) override
    {
        sqlite3* db = nullptr;
        if (sqlite3_open((g_data / "morvantix.db").c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return std::unexpected(std::string("cannot open the database"));
        }
        std::string const insert
            = "INSERT INTO prompts (id, name, prompt, shortcut, use_selected_text, minimal_mode, \"order\", created_at, updated_at)"
              " VALUES "
            + m_prompt_row;
        char* error = nullptr;
        int const done = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, &error);
        std::string text = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (done != SQLITE_OK)
            return std::unexpected("cannot add the prompt: " + text);
        return {};
    }

    void ready(shell::App& app) override
    {
        std::thread([app, drive = m_drive] { drive(app); }).detach();
    }

    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }

private:
    std::string m_name;
    std::string m_prompt_row;
    std::function<void(shell::App)> m_drive;
};

// The data folder with the global shortcut and debug mode set, then the
// program with the driver's service. Returns only when there is no data folder.
inline int run_program(std::unique_ptr<DriverService> service)
{
    char const* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home)
        return 2;
    g_data = std::filesystem::path(data_home) / "com.quendarro.morvantix";
    std::filesystem::create_directories(g_data);
    std::ofstream(g_data / "global-shortcut.json") << R"({"shortcut":"CommandOrControl+Shift+K"})";
    std::ofstream(g_data / "settings.json")
        << R"({"DEBUG_MODE_ENABLED":true,"onboarding":{"completed":true,"currentStep":"complete"}})";
    morvantix::RunHooks hooks;
    auto held = std::make_shared<std::unique_ptr<DriverService>>(std::move(service));
    hooks.add_services = [held](shell::Builder& builder) {
        if (*held)
            builder.service(std::move(*held));
    };
    morvantix::run(hooks);
}

} // namespace invocation_driver
