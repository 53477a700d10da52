// Invocation figures on a real X server (run inside tests/desktop/run.sh):
// the capture's time (the core's call to its payload) beside its fixed pauses
// measured in the same run, with the text application answering the copy at
// once, after 20 and 100 ms, and never; shortcut release to payload stored
// and to the prompt window shown and focused; a paste to the text the
// application received; and the capture of a 1 MB and a 10 MB selection beside
// the text application's own time to take the clipboard for it, whether the
// copy came within the capture's polls or later. Median and spread over the
// runs; figures only.
// Usage: x11_invocation_bench <morvantix> <text app> [runs]
#include "child_process.hpp"
#include "x11_clipboard.hpp"
#include "x11_input.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace std::chrono_literals;
namespace x11 = shell::desktop::x11;
using desktop_test::Child;
using desktop_test::wait_until;
using clock_type = std::chrono::steady_clock;

double ms_between(clock_type::time_point from, clock_type::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// With a reference, the median also as a ratio to it.
void report(std::string const& name, std::vector<double> values, double reference = 0,
    std::string const& reference_name = "the fixed pauses")
{
    if (values.empty()) {
        std::cout << name << ": no successful run\n";
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1) + 0.5)]; };
    std::printf("%s: median %.1f ms", name.c_str(), at(0.5));
    if (reference > 0)
        std::printf(" (%.2f x %s)", at(0.5) / reference, reference_name.c_str());
    std::printf(", p10 %.1f, p90 %.1f, min %.1f, max %.1f (%zu runs)\n", at(0.1), at(0.9), values.front(), values.back(),
        values.size());
}

std::string window_name(Display* display, ::Window window)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

void key(Display* display, KeySym sym, bool down)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
}

// Control+Shift+K as a person presses it; answers when it was let go.
clock_type::time_point press_shortcut(Display* display)
{
    key(display, XK_Control_L, true);
    key(display, XK_Shift_L, true);
    key(display, XK_k, true);
    XSync(display, False);
    std::this_thread::sleep_for(20ms);
    key(display, XK_k, false);
    key(display, XK_Shift_L, false);
    key(display, XK_Control_L, false);
    XSync(display, False);
    return clock_type::now();
}

struct App {
    Child child;
    std::int64_t window { 0 };
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11_invocation_bench <morvantix> <text application> [runs]\n");
        return 2;
    }
    int const runs = argc > 3 ? std::atoi(argv[3]) : 20;
    char const* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home)
        return 2;
    auto data = std::filesystem::path(data_home) / "com.quendarro.morvantix";
    std::filesystem::create_directories(data);
    std::ofstream(data / "global-shortcut.json") << R"({"shortcut":"CommandOrControl+Shift+K"})";
    std::ofstream(data / "settings.json") << R"({"DEBUG_MODE_ENABLED":true})";

    auto input = x11::Input::open();
    auto keyboard = x11::Connection::open();
    if (!input || !keyboard) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Display* display = (*keyboard)->display();

    Child program({ argv[1] });
    if (!wait_until([&] { return program.find(0, "Registered global shortcut: CommandOrControl+Shift+K").has_value(); }, 30s)) {
        std::fprintf(stderr, "the program did not register its shortcut\n");
        return 1;
    }
    wait_until([] { return false; }, 1s); // the page settles

    // The reference, measured here: the capture's fixed pauses when the copy
    // is answered at once (50 ms in the keystroke, 50 ms after it, one 10 ms
    // poll, 10 ms before the old text goes back).
    std::vector<double> pauses;
    for (int run = 0; run < 5; ++run) {
        auto const start = clock_type::now();
        for (auto pause : { 50ms, 50ms, 10ms, 10ms })
            std::this_thread::sleep_for(pause);
        pauses.push_back(ms_between(start, clock_type::now()));
    }
    std::sort(pauses.begin(), pauses.end());
    double const reference = pauses[pauses.size() / 2];
    std::printf("fixed pauses of the capture (reference): %.1f ms\n", reference);

    auto clipboard = x11::Clipboard::start();
    if (!clipboard)
        return 1;
    struct Answer {
        std::string name;
        std::vector<std::string> args;
        bool new_text;
    };
    std::vector<Answer> const answers {
        { "at once", { "--copy-delay-ms", "0" }, true },
        { "after 20 ms", { "--copy-delay-ms", "20" }, true },
        { "after 100 ms", { "--copy-delay-ms", "100" }, true },
        { "never (the owner does not answer)", { "--hang-copy" }, false },
    };
    for (auto const& answer : answers) {
        std::vector<std::string> args { argv[2] };
        args.insert(args.end(), answer.args.begin(), answer.args.end());
        args.push_back("the text the user selected");
        Child app(args);
        auto id = app.wait_for("window ");
        if (!id)
            return 1;
        std::int64_t const window = std::stoll(*id);
        std::vector<double> stored;
        std::vector<double> shown;
        std::vector<double> captured;
        for (int run = 0; run < runs; ++run) {
            // Each run starts from a clipboard a responsive owner holds.
            if (!(*clipboard)->write_text("the user's clipboard") || !(*input)->activate_window(window, 0))
                continue;
            std::size_t const mark = program.line_count();
            auto const released = press_shortcut(display);
            std::optional<clock_type::time_point> focused;
            std::optional<std::pair<std::string, clock_type::time_point>> payload;
            wait_until([&] {
                if (!payload)
                    payload = program.find(mark, "Final payload");
                if (!focused) {
                    ::Window now = (*input)->focused_toplevel();
                    if (now != None && now != ::Window(window) && window_name(display, now) == "Prompt")
                        focused = clock_type::now();
                }
                return payload && focused;
            }, 5s);
            bool const as_expected = payload
                && (payload->first.find("clipboard_changed=true") != std::string::npos) == answer.new_text;
            if (as_expected) {
                stored.push_back(ms_between(released, payload->second));
                // The core's own measure: from the call to the stored payload.
                auto at = payload->first.find("total_time=");
                if (at != std::string::npos)
                    captured.push_back(std::atof(payload->first.c_str() + at + 11));
            }
            if (focused)
                shown.push_back(ms_between(released, *focused));
            wait_until([&] { return program.find(mark, "=== open_prompt_window completed ===").has_value(); }, 3s);
        }
        report("capture (call to payload), copy answered " + answer.name, captured, reference);
        report("release to payload stored, copy answered " + answer.name, stored);
        report("release to prompt window shown and focused, copy answered " + answer.name, shown);
    }

    // Large selections: lines of 80 characters, 1 MB and 10 MB, all selected.
    // The selection is in hand at the payload when the copy came within the
    // polls, else when the late copy was seen.
    for (std::size_t megabytes : { std::size_t(1), std::size_t(10) }) {
        auto const file = std::filesystem::path(data_home) / ("selection-" + std::to_string(megabytes) + ".txt");
        {
            std::ofstream out(file);
            std::string const line = std::string(79, 'x') + "\n";
            for (std::size_t written = 0; written < (megabytes << 20); written += line.size())
                out << line;
        }
        Child app({ argv[2], "--text-file", file.string() });
        auto id = app.wait_for("window ", 120s);
        if (!id)
            return 1;
        std::int64_t const window = std::stoll(*id);
        std::vector<double> in_hand;
        std::vector<double> own;
        int late = 0;
        int const large_runs = std::max(1, runs / 4);
        for (int run = 0; run < large_runs; ++run) {
            if (!(*clipboard)->write_text("the user's clipboard") || !(*input)->activate_window(window, 0))
                continue;
            std::size_t const mark = program.line_count();
            std::size_t const app_mark = app.line_count();
            auto const released = press_shortcut(display);
            std::optional<std::pair<std::string, clock_type::time_point>> payload;
            std::optional<std::pair<std::string, clock_type::time_point>> late_copy;
            wait_until([&] {
                payload = program.find(mark, "Final payload");
                late_copy = program.find(mark, "Emitted late-selection event");
                return (payload && payload->first.find("clipboard_changed=true") != std::string::npos) || late_copy;
            }, 30s);
            if (payload && payload->first.find("clipboard_changed=true") != std::string::npos)
                in_hand.push_back(ms_between(released, payload->second));
            else if (late_copy) {
                in_hand.push_back(ms_between(released, late_copy->second));
                ++late;
            }
            if (auto took = app.find(app_mark, "copy took "))
                own.push_back(std::atof(took->first.c_str() + 10));
            wait_until([&] { return program.find(mark, "=== open_prompt_window completed ===").has_value(); }, 30s);
        }
        std::string const size = std::to_string(megabytes) + " MB";
        std::sort(own.begin(), own.end());
        double const own_median = own.empty() ? 0 : own[own.size() / 2];
        report("capture of a " + size + " selection: the text application's own time to take the clipboard", own);
        report("capture of a " + size + " selection, release to the selection in hand (" + std::to_string(late) + " of "
                + std::to_string(in_hand.size()) + " after the polls)",
            in_hand, own_median, "the application's own time");
        std::filesystem::remove(file);
    }

    // Paste: our text on the clipboard, Ctrl+V into the application, its text changed.
    Child app({ argv[2], "" });
    auto id = app.wait_for("window ");
    if (!id)
        return 1;
    std::int64_t const window = std::stoll(*id);
    auto simulator = (*input)->simulator();
    std::vector<double> pasted;
    for (int run = 0; run < runs && simulator; ++run) {
        if (!(*input)->activate_window(window, 0))
            continue;
        std::string const text = "pasted " + std::to_string(run);
        if (!(*clipboard)->write_text(text))
            continue;
        std::size_t const mark = app.line_count();
        auto const start = clock_type::now();
        using Modifier = shell::platform::InputSimulator::Modifier;
        (void)(*simulator)->press(Modifier::Control);
        (void)(*simulator)->click_character(U'v');
        (void)(*simulator)->release(Modifier::Control);
        std::optional<std::pair<std::string, clock_type::time_point>> received;
        wait_until([&] { return (received = app.find(mark, text)).has_value(); }, 5s);
        if (received)
            pasted.push_back(ms_between(start, received->second));
    }
    report("paste keystroke to text received by the application", pasted);
    return 0;
}
