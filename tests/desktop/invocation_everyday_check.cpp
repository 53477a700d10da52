// The whole invocation of the real program under everyday conditions, on the desktop
// backend (run inside run.sh's display, window manager and bus) and driven
// from inside the process: the global shortcut pressed twice 40 ms apart, a
// text application that takes the clipboard on the copy and never answers,
// a prompt refused for the global shortcut's combination unregistered, the
// shortcut recorder of the settings page listening while the global
// combination is pressed, and capture and paste on a Russian layout. Keys go
// through XTest; commands go through the program's own command entry as the
// pages send them. TAP lines; the exit code says whether all passed.
// Usage: invocation_everyday_check <text application>
#include "invocation_driver.hpp"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

using namespace invocation_driver;

// Runs on the thread DriverService::ready detaches, so it may block while call and page_script
// wait for the main thread. The scenarios share one display, clipboard and debug log, and the log
// keeps growing; a scenario that waits for invocations therefore takes its counts first and
// compares against them.
void drive(shell::App app)
{
    auto opened = open_drive(app);
    // open_drive has already recorded the failed check and asked the program to exit with 1, so
    // finish is not called on this path.
    if (!opened)
        return;
    // These names refer into opened, and display belongs to the keyboard's connection; opened has
    // to live until the last scenario is over.
    auto& [input, clipboard, keyboard] = *opened;
    Display* display = keyboard.connection->display();
    // Also waits until every shortcut refresh that was started has completed, so the registration
    // check below sees a settled state.
    hide_main_window(app, display);
    check("the global shortcut is registered",
        call(app, "main", "plugin:global-shortcut|is_registered", { { "shortcut", k_global } }) == Json { { "ok", true } });

    // The prompt page's diff worker, from the embedded set, under the page's policy.
    {
        // The worker's file name has a variable part, so the script searches the text of the
        // page's loaded asset scripts for it and takes the first match. A worker that stays silent
        // is turned into a "failed" value after 10 s, which names the cause in the check's detail.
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
        // page_script can return plain "error: ..." text. With exceptions off that parses to a
        // discarded value, and is_object() below stops the check before any member is read.
        auto read = Json::parse(outcome, nullptr, false);
        // From "one two three" to "one six three" only the middle word differs, so the changed
        // segments are the removed "two" followed by the added "six". The violations list must be
        // empty as well.
        check("the prompt page's diff worker starts under the page's policy and answers",
            read.is_object() && read["level"] == "asked" && read["changes"] == Json { "two", "six" } && read["failed"].is_null()
                && read["violations"] == Json::array(),
            outcome);
    }

    // Two presses 40 ms apart over a selection.
    {
        std::string const selected = "words the user selected";
        TextApp text({ selected });
        check("the text application has the focus", bring_forward(*input, text.window));
        (void)clipboard->write_text("the user's clipboard");
        // Taken before the first press: both invocations together must add exactly two completed
        // lines to this count.
        auto const done = count_lines(k_completed);
        auto const called = count_lines(k_called);
        keyboard.press_global();
        // press_global returns after the keys are released, so the 40 ms run from the first
        // release to the start of the second press.
        std::this_thread::sleep_for(40ms);
        keyboard.press_global();
        bool const ended = eventually([&] { return count_lines(k_completed) == done + 2; });
        check("two presses 40 ms apart: both invocations end", ended,
            std::to_string(count_lines(k_called) - called) + " started, " + std::to_string(count_lines(k_completed) - done)
                + " ended");
        // Read only after the wait for both endings, so this is the newest payload of the pair and
        // not one still to be followed by another.
        auto const final_line = last_line("Final payload:");
        // The selection has 23 characters, so the line must contain "content_length=23,
        // clipboard_changed=true".
        check("... the last payload holds the selection",
            final_line.find(payload_length(selected) + "clipboard_changed=true") != std::string::npos, final_line);
        // The outer result tells a failed read from a successful one; the inner optional is empty
        // when the clipboard has no text. The detail prints each case differently.
        auto held = clipboard->read_text(desktop_test::k_stuck);
        check("... the clipboard holds what it held before",
            held && *held == std::optional<std::string>("the user's clipboard"), held ? held->value_or("(none)") : held.error());
        auto restored = call(app, "prompt", "restore_previous_focus");
        check("... and the text application is the window to paste into",
            restored == Json { { "ok", nullptr } } && eventually([&] { return in_front(*input, text.window); }), restored.dump());
        hide_prompt(app);
    }

    // An application that takes the clipboard on the copy and never answers.
    {
        TextApp text({ "--hang-copy", "never served" });
        check("the hanging application has the focus", bring_forward(*input, text.window));
        (void)clipboard->write_text("kept through a silent owner");
        // The prompt window of the scenario before must be gone first, or the wait for it below
        // would succeed at once and measure nothing.
        eventually([&] { return !prompt_viewable(app, display); });
        auto const done = count_lines(k_completed);
        auto const released = keyboard.press_global();
        bool const shown = eventually([&] { return prompt_viewable(app, display); });
        // Measured after the poll has noticed the window, so it can exceed the true delay by about
        // one 10 ms step. The 2 s limit applies to this time, not to the wait itself.
        auto const after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released);
        std::printf("# prompt window shown %lld ms after the release\n", static_cast<long long>(after.count()));
        check("a silent clipboard owner: the prompt window is shown within 2 s of the release", shown && after < 2s,
            std::to_string(after.count()) + " ms");
        // The payload is looked up only once the new completed line is there; before that, the
        // last one would still belong to an earlier invocation.
        check("... the invocation ends with no content", eventually([&] { return count_lines(k_completed) == done + 1; })
                && last_line("Final payload:").find("content_length=0, ") != std::string::npos,
            last_line("Final payload:"));
        auto held = clipboard->read_text(desktop_test::k_stuck);
        check("... and the old clipboard text is back",
            held && *held == std::optional<std::string>("kept through a silent owner"), held ? held->value_or("(none)") : held.error());
        hide_prompt(app);
    }

    // The prompt that start-up refused for the global shortcut's combination.
    {
        // "dup" is the row main hands to the service, with the same combination as the global
        // shortcut. Unregistering by combination alone would take the global shortcut away, which
        // the next checks would show.
        auto dropped = call(app, "main", "unregister_prompt_shortcut_command", { { "promptId", "dup" } });
        check("unregistering the refused prompt fails", dropped == Json { { "err", std::string(k_global) + " is not registered" } },
            dropped.dump());
        check("... the global shortcut is still registered",
            call(app, "main", "plugin:global-shortcut|is_registered", { { "shortcut", k_global } }) == Json { { "ok", true } });
        TextApp text({ "still captured" });
        bring_forward(*input, text.window);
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
        (void)call(app, "main", "show_main_window");
        auto main = window_of(app, "main");
        check("the main window comes forward", main && bring_forward(*input, std::int64_t(*main)));
        // The field appears some time after the click, so the script looks for it up to 200 times,
        // 25 ms apart, about 5 s. Focusing it is what sets the recorder listening.
        auto opened = page_script(app, "main", R"(
            const settings = [...document.querySelectorAll("aside button")].find((b) => b.textContent.trim() === "Settings");
            settings.click();
            for (let i = 0; i < 200 && !document.getElementById("global-shortcut"); ++i) await new Promise((r) => setTimeout(r, 25));
            const field = document.getElementById("global-shortcut");
            field.focus();
            return field.value;
        )");
        // The press has to wait for this line: before the suspension the combination would still
        // start an invocation instead of reaching the field.
        check("the recorder listens", eventually([] { return count_lines("Global shortcuts suspended while a shortcut is recorded") > 0; }),
            opened);
        auto const called = count_lines(k_called);
        keyboard.press_global();
        // The value comes back as JSON text, hence the quotes inside the expected string.
        auto recorded = [&] { return page_script(app, "main", "return document.getElementById('global-shortcut').value;"); };
        check("a taken combination pressed while the recorder listens reaches the recorder",
            eventually([&] { return recorded() == "\"Ctrl + Shift + K\""; }), recorded());
        // That nothing happens cannot be polled for; the pause gives an unwanted invocation time
        // to write its called line.
        std::this_thread::sleep_for(500ms);
        check("... and runs nothing", count_lines(k_called) == called, std::to_string(count_lines(k_called) - called) + " invocations");
        check("... and the shortcuts come back once it has taken it",
            eventually([] { return count_lines("Global shortcuts resumed") > 0; }));
        // The next scenario presses the global shortcut again, so the main window is hidden and
        // its refreshes are finished first.
        hide_main_window(app, display);
    }

    // A Russian layout: capture and paste.
    {
        // The layout applies to the whole display, so it is set back to "us" at the end of this
        // block.
        check("the layout is Russian", std::system("setxkbmap ru") == 0);
        std::string const selected = "selected on a Russian layout";
        TextApp text({ selected });
        bring_forward(*input, text.window);
        auto const done = count_lines(k_completed);
        keyboard.press_global();
        check("Russian layout: the selection is captured", eventually([&] { return count_lines(k_completed) == done + 1; })
                && last_line("Final payload:").find(payload_length(selected) + "clipboard_changed=true") != std::string::npos,
            last_line("Final payload:"));
        (void)call(app, "prompt", "plugin:clipboard-manager|write_text", { { "text", "pasted back" } });
        // The focus goes back to the text application before the paste is asked for, so that the
        // paste lands there.
        auto restored = call(app, "prompt", "restore_previous_focus");
        auto pasted = call(app, "prompt", "simulate_paste_command");
        // Both answers only say that the commands succeeded; the text the application itself
        // reports shows that the paste arrived, and it is polled because it comes later.
        check("Russian layout: the answer is pasted back", restored == Json { { "ok", nullptr } } && pasted == Json { { "ok", nullptr } }
                && eventually([&] { return text.child.last("text ") == "pasted back"; }),
            restored.dump() + " " + pasted.dump() + " " + text.child.last("text ").value_or("(no change)"));
        (void)std::system("setxkbmap us");
    }

    finish(app);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: invocation_everyday_check <text application>\n");
        return 2;
    }
    // Must be set before the program runs, since every TextApp puts it first in its child's
    // arguments.
    g_text_app = argv[1];
    // A prompt on the global shortcut's combination, refused at start-up.
    return run_program(std::make_unique<DriverService>("invocation-everyday-check",
        "('dup', 'Dup', '', 'CommandOrControl+Shift+K', 1, 0, 0, 0, 0)", drive));
}
