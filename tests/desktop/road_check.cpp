// The main road of the real program under everyday conditions, on the desktop
// backend (run inside run.sh's display, window manager and bus) and driven
// from inside the process: the global shortcut pressed twice 40 ms apart, a
// text application that takes the clipboard on the copy and never answers,
// a prompt refused for the global shortcut's combination unregistered, the
// shortcut recorder of the settings page listening while the global
// combination is pressed, and capture and paste on a Russian layout. Keys go
// through XTest; commands go through the program's own command entry as the
// pages send them. TAP lines; the exit code says whether all passed.
// Usage: road_check <text application>
#include "child_process.hpp"
#include "core.hpp"
#include "x11_clipboard.hpp"
#include "x11_hotkeys.hpp"
#include "x11_input.hpp"

#include <app/run.hpp>
#include <shell/desktop/testing.hpp>
#include <shell/service.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace x11 = shell::desktop::x11;
using Clock = std::chrono::steady_clock;
using shell::Json;

// Runs the whole program inside this process and judges it from a second thread. main seeds the
// data directory and passes in a service; the service's start adds a database row and its ready
// launches drive, which runs the scenarios in order and ends the program with the result. drive
// posts commands and page scripts to the main thread and blocks for the answer, and reads what a
// key press caused from debug.log, the X server and the clipboard. The scenarios share one program
// and one growing log, so presses are judged by how far a line count moves.
std::string g_text_app;
std::filesystem::path g_data;
// The seeded global-shortcut.json, the row that RoadCheck::start inserts and the keys in
// press_global spell out the same combination; a change here must be made there too.
constexpr char const* k_global = "CommandOrControl+Shift+K";

int g_passed = 0;
int g_failed = 0;

void check(std::string const& name, bool ok, std::string const& detail = {})
{
    ++(ok ? g_passed : g_failed);
    // The detail shows on failure only: check("shown", false, "2300 ms") prints "not ok - shown
    // (2300 ms)". The joined string is a temporary that lives until printf returns, so its c_str()
    // stays valid.
    std::printf("%s - %s%s\n", ok ? "ok" : "not ok", name.c_str(), ok || detail.empty() ? "" : (" (" + detail + ")").c_str());
    std::fflush(stdout);
}

// Polls without touching the GLib context, which belongs to the program's main thread.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = 15s)
{
    // The limit is looked at only between calls of done, so a done that itself waits, such as one
    // built on call or page_script, can overrun it.
    auto const end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

std::vector<std::string> debug_lines()
{
    std::ifstream file(g_data / "debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::size_t count_lines(std::string const& text)
{
    std::size_t count = 0;
    for (auto const& line : debug_lines())
        count += line.find(text) != std::string::npos;
    return count;
}

std::string last_line(std::string const& text)
{
    auto lines = debug_lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(text) != std::string::npos)
            return *it;
    }
    return {};
}

// Searched for as parts of log lines. Their counts are compared before and after a press, because
// the log keeps the lines of earlier scenarios.
constexpr char const* k_called = "=== open_prompt_window called ===";
constexpr char const* k_completed = "=== open_prompt_window completed ===";

// A command as a page of window `label` sends it; the answer as {"ok"} or {"err"}.
Json call(shell::App const& app, std::string const& label, std::string const& command, Json args = Json::object())
{
    // Shared with the responder: if the reply comes after the wait below has given up, it still
    // finds a live promise to fill.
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
    if (future.wait_for(20s) != std::future_status::ready)
        return Json { { "err", "no answer" } };
    auto reply = future.get();
    // Exactly one key, so a caller can compare the whole object: a command without a value gives
    // {"ok": null}, and an error or a timeout can't equal it.
    return reply.ok ? Json { { "ok", reply.value } } : Json { { "err", reply.value } };
}

// A script in the page of window `label`, on the main thread; its value as JSON text.
std::string page_script(shell::App const& app, std::string const& label, std::string body)
{
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app.run_on_main([app, label, body = std::move(body), answer] {
        shell::desktop::testing::run_script(app.core()->backend(), label, body, [answer](auto result) {
            // "error: ..." is not valid JSON, so a caller that parses the result can't take it for
            // a page's value.
            answer->set_value(result ? *result : "error: " + result.error());
        });
    });
    if (future.wait_for(20s) != std::future_status::ready)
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
        // The modifiers go down before K and come up after it, so that K's press and release both
        // carry Control+Shift.
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        // K by its place: another layout names that key otherwise.
        Display* display = connection->display();
        KeyCode const k = x11::keycode_of(display, "K");
        XTestFakeKeyEvent(display, k, True, CurrentTime);
        // Waits until the server has handled the press, so that the 15 ms hold is counted from
        // there.
        XSync(display, False);
        std::this_thread::sleep_for(15ms);
        XTestFakeKeyEvent(display, k, False, CurrentTime);
        key(XK_Shift_L, false);
        key(XK_Control_L, false);
        XSync(display, False);
        // Taken after the second XSync, when the server has handled the release; the 2 s limit of
        // the silent owner's scenario counts from this moment.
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
        // The child prints this line when its window is mapped, so the constructor waits for a
        // window that can be activated. Without the line, window is 0.
        auto id = child.wait_for("window ");
        window = id ? std::stoll(*id) : 0;
    }
    desktop_test::Child child;
    std::int64_t window { 0 };
};

bool in_front(x11::Input& input, std::int64_t window)
{
    auto front = input.foreground_window();
    // Two layers to open: the query can fail, and it can succeed with no window in front. Both
    // count as not in front.
    return front && *front && **front == window;
}

bool bring_forward(x11::Input& input, std::int64_t window)
{
    (void)input.activate_window(window, 0);
    return eventually([&] { return in_front(input, window); }, 5s);
}

bool prompt_viewable(shell::App const& app, Display* display)
{
    auto window = app.get_window("prompt");
    auto handle = window ? window->native_handle() : std::expected<std::uint64_t, std::string>(std::unexpected(""));
    if (!handle)
        return false;
    XWindowAttributes attributes {};
    // IsViewable asks for more than a mapped window: its ancestors must be mapped too, such as a
    // window manager's frame.
    return XGetWindowAttributes(display, ::Window(*handle), &attributes) && attributes.map_state == IsViewable;
}

void hide_prompt(shell::App const& app)
{
    (void)call(app, "prompt", "plugin:window|hide");
}

std::string payload_length(std::string const& text)
{
    // The trailing comma ends the number, so a length of 2 can't match 23. "words the user
    // selected" gives "content_length=23, ".
    return "content_length=" + std::to_string(text.size()) + ", ";
}

// The order matters: the scenarios that open the prompt hide it again for the next, and the
// Russian layout comes last since setxkbmap changes the keyboard of the whole display.
void drive(shell::App app)
{
    auto input = x11::Input::open();
    auto clipboard = x11::Clipboard::start();
    if (!input || !clipboard) {
        check("the desktop functions open", false);
        app.exit(1);
    }
    Keyboard keyboard;
    Display* display = keyboard.connection->display();
    check("the prompt page is up", eventually([] { return count_lines("PromptWindowContent mounted") > 0; }, 60s));
    check("the global shortcut is registered",
        call(app, "main", "plugin:global-shortcut|is_registered", { { "shortcut", k_global } }) == Json { { "ok", true } });

    // The prompt page's diff worker, from the embedded set, under the page's policy.
    {
        // The worker's file name has a variable part, so the script looks for it in the text of
        // the loaded assets and stops at the first that mentions it. The worker gets one job, and
        // whichever comes first settles the promise: its message, its error or the 10 s timer.
        // That timer is shorter than page_script's 20 s, so a mute worker is reported with its own
        // reason.
        auto outcome = page_script(app, "prompt", R"(
            const violations = [];
            document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
            const scripts = [...new Set([...document.scripts].map((s) => s.src).concat(
                performance.getEntriesByType("resource").map((e) => e.name)))].filter((src) => /\/assets\/[^/]+\.js$/.test(src));
            let path = null;
            for (const src of scripts) {
                path = /\/assets\/diff-worker-[\w-]+\.js/.exec(await (await fetch(src)).text())?.[0] ?? null;
                if (path) break;
            }
            if (!path) return { failed: "no diff worker in " + scripts.join(" ") };
            const worker = new Worker(path, { type: "module", name: "diff-check" });
            const reply = await new Promise((resolve) => {
                worker.onmessage = (e) => resolve(e.data);
                worker.onerror = (e) => resolve({ failed: e.message || "the worker failed" });
                setTimeout(() => resolve({ failed: "no answer within 10 s" }), 10000);
                worker.postMessage({ id: 1, oldText: "one two three", newText: "one six three", algorithm: "word" });
            });
            worker.terminate();
            const changes = (reply.outcome?.segments ?? []).filter((s) => s.added || s.removed).map((s) => s.value);
            return { level: reply.outcome?.level ?? null, changes, failed: reply.failed ?? null, violations };
        )");
        // Parsing without exceptions: bad text gives a discarded value, is_object is false and &&
        // stops before the key lookups. A key that is missing reads as null.
        auto read = Json::parse(outcome, nullptr, false);
        // "one two three" against "one six three" by words leaves "two" removed and "six" added,
        // in that order.
        check("the prompt page's diff worker starts under the page's policy and answers",
            read.is_object() && read["level"] == "asked" && read["changes"] == Json { "two", "six" } && read["failed"].is_null()
                && read["violations"] == Json::array(),
            outcome);
    }

    // Two presses 40 ms apart over a selection.
    {
        std::string const selected = "words the user selected";
        TextApp text({ selected });
        check("the text application has the focus", bring_forward(**input, text.window));
        (void)(*clipboard)->write_text("the user's clipboard");
        auto const done = count_lines(k_completed);
        auto const called = count_lines(k_called);
        keyboard.press_global();
        // Counted from the first release: with K held for 15 ms, the two presses of K lie at least
        // 55 ms apart.
        std::this_thread::sleep_for(40ms);
        keyboard.press_global();
        // Reaches done + 2 only if both presses ran to their end; a press swallowed while the
        // first run is busy would leave it at done + 1 and time out.
        bool const ended = eventually([&] { return count_lines(k_completed) == done + 2; }, 20s);
        check("two presses 40 ms apart: both roads end", ended,
            std::to_string(count_lines(k_called) - called) + " started, " + std::to_string(count_lines(k_completed) - done)
                + " ended");
        auto const final_line = last_line("Final payload:");
        check("... the last payload holds the selection",
            final_line.find(payload_length(selected) + "clipboard_changed=true") != std::string::npos, final_line);
        // Copying the selection replaces the user's text, so it must have been put back after the
        // second run too.
        auto held = (*clipboard)->read_text(1s);
        check("... the clipboard holds what it held before",
            held && *held == std::optional<std::string>("the user's clipboard"), held ? held->value_or("(none)") : held.error());
        auto restored = call(app, "prompt", "restore_previous_focus");
        check("... and the text application is the window to paste into",
            restored == Json { { "ok", nullptr } } && eventually([&] { return in_front(**input, text.window); }, 3s), restored.dump());
        hide_prompt(app);
    }

    // An application that takes the clipboard on the copy and never answers.
    {
        TextApp text({ "--hang-copy", "never served" });
        check("the hanging application has the focus", bring_forward(**input, text.window));
        (void)(*clipboard)->write_text("kept through a silent owner");
        // The prompt of the last scenario has to be gone first; otherwise the wait for it below
        // would succeed at once and measure nothing.
        eventually([&] { return !prompt_viewable(app, display); }, 3s);
        auto const done = count_lines(k_completed);
        auto const released = keyboard.press_global();
        // Waits up to 10 s though 2 s is the pass mark, so a slow window is timed and not just
        // missed.
        bool const shown = eventually([&] { return prompt_viewable(app, display); }, 10s);
        auto const after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released);
        std::printf("# prompt window shown %lld ms after the release\n", static_cast<long long>(after.count()));
        check("a silent clipboard owner: the prompt window is shown within 2 s of the release", shown && after < 2s,
            std::to_string(after.count()) + " ms");
        check("... the road ends with no content", eventually([&] { return count_lines(k_completed) == done + 1; })
                && last_line("Final payload:").find("content_length=0, ") != std::string::npos,
            last_line("Final payload:"));
        auto held = (*clipboard)->read_text(1s);
        check("... and the old clipboard text is back",
            held && *held == std::optional<std::string>("kept through a silent owner"), held ? held->value_or("(none)") : held.error());
        hide_prompt(app);
    }

    // The prompt that start-up refused for the global shortcut's combination.
    {
        // "dup" is the row from RoadCheck::start. It names the global shortcut's combination
        // without owning it, so its removal must fail and leave the global registration in place,
        // which the next two checks confirm.
        auto dropped = call(app, "main", "unregister_prompt_shortcut_command", { { "promptId", "dup" } });
        check("unregistering the refused prompt fails", dropped == Json { { "err", std::string(k_global) + " is not registered" } },
            dropped.dump());
        // A focus gain of the main window re-registers everything meanwhile (its refresh), so asked until it settles.
        check("... the global shortcut is still registered", eventually([&] {
            return call(app, "main", "plugin:global-shortcut|is_registered", { { "shortcut", k_global } }) == Json { { "ok", true } };
        }, 3s));
        TextApp text({ "still captured" });
        bring_forward(**input, text.window);
        auto const done = count_lines(k_completed);
        keyboard.press_global();
        check("... and pressing it still opens the prompt window with the selection",
            eventually([&] { return count_lines(k_completed) == done + 1; })
                && last_line("Final payload:").find(payload_length("still captured") + "clipboard_changed=true") != std::string::npos,
            last_line("Final payload:"));
        hide_prompt(app);
    }

    // The settings page's recorder listens while the global combination is pressed.
    {
        auto main = app.get_window("main");
        auto handle = main ? main->native_handle() : std::expected<std::uint64_t, std::string>(std::unexpected(""));
        check("the main window comes forward", handle && bring_forward(**input, std::int64_t(*handle)));
        // Polls for the field 200 times 25 ms apart, 5 s in all, as the settings page may appear
        // some time after the click. Focusing the field is what sets the recorder listening.
        auto opened = page_script(app, "main", R"(
            const settings = [...document.querySelectorAll("aside button")].find((b) => b.textContent.trim() === "Settings");
            settings.click();
            for (let i = 0; i < 200 && !document.getElementById("global-shortcut"); ++i) await new Promise((r) => setTimeout(r, 25));
            const field = document.getElementById("global-shortcut");
            field.focus();
            return field.value;
        )");
        // The press has to wait for this line: before it the program may still hold the
        // combination, and the page wouldn't see it.
        check("the recorder listens", eventually([] { return count_lines("Global shortcuts suspended while a shortcut is recorded") > 0; }),
            opened);
        auto const called = count_lines(k_called);
        keyboard.press_global();
        auto recorded = [&] { return page_script(app, "main", "return document.getElementById('global-shortcut').value;"); };
        check("a taken combination pressed while the recorder listens reaches the recorder",
            eventually([&] { return recorded() == "\"Ctrl + Shift + K\""; }, 5s), recorded());
        // That nothing runs can only be seen by waiting: half a second gives an unwanted run time
        // to write its line before the counts are compared.
        std::this_thread::sleep_for(500ms);
        check("... and runs nothing", count_lines(k_called) == called, std::to_string(count_lines(k_called) - called) + " roads");
        check("... and the shortcuts come back once it has taken it",
            eventually([] { return count_lines("Global shortcuts resumed") > 0; }, 5s));
    }

    // A Russian layout: capture and paste.
    {
        check("the layout is Russian", std::system("setxkbmap ru") == 0);
        std::string const selected = "selected on a Russian layout";
        TextApp text({ selected });
        bring_forward(**input, text.window);
        auto const done = count_lines(k_completed);
        keyboard.press_global();
        check("Russian layout: the selection is captured", eventually([&] { return count_lines(k_completed) == done + 1; })
                && last_line("Final payload:").find(payload_length(selected) + "clipboard_changed=true") != std::string::npos,
            last_line("Final payload:"));
        (void)call(app, "prompt", "plugin:clipboard-manager|write_text", { { "text", "pasted back" } });
        // Focus first, then paste: the simulated keys are meant for the window in front.
        auto restored = call(app, "prompt", "restore_previous_focus");
        auto pasted = call(app, "prompt", "simulate_paste_command");
        // The whole text was selected, so the paste replaces all of it and the last "text " line
        // must be exactly "pasted back". Polled, because a paste can report intermediate texts.
        check("Russian layout: the answer is pasted back", restored == Json { { "ok", nullptr } } && pasted == Json { { "ok", nullptr } }
                && eventually([&] { return text.child.last("text ") == "pasted back"; }, 5s),
            restored.dump() + " " + pasted.dump() + " " + text.child.last("text ").value_or("(no change)"));
        (void)std::system("setxkbmap us");
    }

    std::printf("# %d passed, %d failed\n", g_passed, g_failed);
    if (g_failed) {
        std::printf("# debug log:\n");
        for (auto const& line : debug_lines())
            std::printf("#   %s\n", line.c_str());
    }
    std::fflush(stdout);
    app.exit(g_failed ? 1 : 0);
}

// The prompt refused at start-up for the global shortcut's combination is in
// the database before the start-up registration reads it; then the driver.
class RoadCheck final : public shell::Service {
public:
    std::string_view name() const override { return "road-check"; }

    std::expected<void, std::string> start(shell::App&) override
    {
        // A connection of its own, closed again before start returns from the insert. The prompts
        // table must exist by now; otherwise the insert fails and start returns the error.
        sqlite3* db = nullptr;
        if (sqlite3_open((g_data / "morvantix.db").c_str(), &db) != SQLITE_OK)
            return std::unexpected(std::string("cannot open the database"));
        char* error = nullptr;
        int const done = sqlite3_exec(db,
            "INSERT INTO prompts (id, name, prompt, shortcut, use_selected_text, minimal_mode, \"order\", created_at, updated_at)"
            " VALUES ('dup', 'Dup', '', 'CommandOrControl+Shift+K', 1, 0, 0, 0, 0)",
            nullptr, nullptr, &error);
        std::string text = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (done != SQLITE_OK)
            return std::unexpected("cannot add the prompt: " + text);
        return {};
    }

    void ready(shell::App& app) override
    {
        // drive blocks on answers from the main thread, so it gets a thread of its own. App is
        // copied in, so the thread doesn't depend on the reference passed here.
        std::thread([app] { drive(app); }).detach();
    }

    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: road_check <text application>\n");
        return 2;
    }
    g_text_app = argv[1];
    // With no fallback to the home directory, the files below go only where the caller's variable
    // points. Exit code 2 sets a bad setup apart from failed checks, which give 1.
    char const* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home)
        return 2;
    // Has to be the directory that the program itself uses, since the database and debug.log are
    // looked up here as well.
    g_data = std::filesystem::path(data_home) / "com.quendarro.morvantix";
    std::filesystem::create_directories(g_data);
    std::ofstream(g_data / "global-shortcut.json") << R"({"shortcut":"CommandOrControl+Shift+K"})";
    std::ofstream(g_data / "settings.json")
        << R"({"DEBUG_MODE_ENABLED":true,"onboarding":{"completed":true,"currentStep":"complete"}})";
    morvantix::RunHooks hooks;
    hooks.add_services = [](shell::Builder& builder) { builder.service(std::make_unique<RoadCheck>()); };
    morvantix::run(hooks);
}
