// The invocation check's user in the headless KWin session (invocation_check.sh):
//   session_user keys COMBINATION…   each pressed and let go ("ctrl+shift+k")
//   session_user type TEXT           lower-case letters and blanks, typed
//   session_user active FILE         until stopped: each window KWin activates,
//                                    its resource class on a line of FILE
//   session_user clipboard           the clipboard's text on standard output
//                                    (through data control, 2 s for its owner)
//   session_user own TEXT            TEXT on the clipboard, served until
//                                    stopped; says "owned" once it is there
#include "active_window.hpp"
#include "key_presser.hpp"

#include "wayland/data_control_clipboard.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>

namespace {

using wayland_test::ActiveWindow;
using wayland_test::KeyPresser;

int fail(std::string const& text)
{
    std::fprintf(stderr, "session_user: %s\n", text.c_str());
    return 1;
}

int press(int argc, char** argv, bool typing)
{
    auto presser = KeyPresser::open();
    if (!presser)
        return fail(presser.error());
    for (int i = 2; i < argc; ++i) {
        if (!typing) {
            if (auto pressed = (*presser)->press(argv[i]); !pressed)
                return fail(pressed.error());
            continue;
        }
        for (char character : std::string_view(argv[i])) {
            auto key = character == ' ' ? std::string("space") : std::string(1, character);
            if (auto pressed = (*presser)->press(key); !pressed)
                return fail(pressed.error());
        }
    }
    return 0;
}

GMainLoop* g_loop = nullptr;

int watch_active(char const* file)
{
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { g_main_loop_quit(g_loop); return G_SOURCE_REMOVE; }, nullptr);
    auto watch = ActiveWindow::watch();
    if (!watch)
        return fail(watch.error());
    std::size_t written = 0;
    std::tuple<ActiveWindow*, char const*, std::size_t*> state(watch->get(), file, &written);
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto& [active, file, count] = *static_cast<std::tuple<ActiveWindow*, char const*, std::size_t*>*>(data);
            auto reports = active->reports();
            if (reports.size() > *count) {
                std::ofstream out(file, std::ios::app);
                for (; *count < reports.size(); ++*count)
                    out << reports[*count] << '\n';
            }
            return G_SOURCE_CONTINUE;
        },
        &state);
    g_main_loop_run(g_loop);
    return 0;
}

int print_clipboard()
{
    auto board = shell::desktop::wayland::DataControlClipboard::start();
    if (!board)
        return fail(board.error());
    auto text = (*board)->read_text(std::chrono::seconds(2));
    if (!text)
        return fail(text.error());
    std::fputs(text->value_or("").c_str(), stdout);
    return 0;
}

int own(char const* text)
{
    auto board = shell::desktop::wayland::DataControlClipboard::start();
    if (!board)
        return fail(board.error());
    if (auto written = (*board)->write_text(text); !written)
        return fail(written.error());
    std::puts("owned");
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string_view const command = argc > 1 ? argv[1] : "";
    if (command == "keys" || command == "type")
        return press(argc, argv, command == "type");
    if (command == "active" && argc == 3)
        return watch_active(argv[2]);
    if (command == "own" && argc == 3)
        return own(argv[2]);
    if (command == "clipboard")
        return print_clipboard();
    return fail("usage: session_user keys COMBINATION… | type TEXT | active FILE | clipboard | own TEXT");
}
