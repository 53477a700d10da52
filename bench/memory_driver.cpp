// The desktop program for the desktop bench: the program as shipped, plus one
// service that reports what the bench measures and acts on lines of standard
// input. It prints, each time in milliseconds since 1970:
//   mapped <title> <ms>          a window is mapped
//   mark <page> <name> <ms>      a page's load (with its navigation timings),
//                                first-contentful-paint, the moment it stopped
//                                marking itself busy and became visible
// and answers these lines:
//   switch N     announces N theme changes and N language changes to every page
//                (the events a window sends when the user switches them there);
//                "switched N" once done
//   hide, show   hides or shows the main window; "hide prompt" hides the prompt window
//   open ID      puts "bench input" on the clipboard and runs the invocation of
//                the saved prompt ID, as its shortcut would
#include "app/run.hpp"
#include "prompt_window/open_prompt.hpp"

#include <shell/app.hpp>
#include <shell/desktop_functions.hpp>
#include <shell/service.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

// Each page re-renders and reloads its texts in this time with room to spare.
constexpr auto k_step_interval = std::chrono::milliseconds(150);

long long now_ms()
{
    return g_get_real_time() / 1000;
}

// Every page runs it before its own scripts: the page's marks go to this
// service on the page channel, on a call of their own.
constexpr char k_marks_script[] = R"js((() => {
const page = location.pathname.replace(/^\//, "") || "index.html";
const mark = (name, at) => window.__MORVANTIX_CALL__?.(JSON.stringify({ id: 0, cmd: "plugin:memory-bench|mark",
  args: { page, name, at: Math.round(at) } }), () => {});
new PerformanceObserver((list) => {
  for (const entry of list.getEntries())
    if (entry.name === "first-contentful-paint") mark(entry.name, performance.timeOrigin + entry.startTime);
}).observe({ type: "paint", buffered: true });
addEventListener("load", () => {
  mark("load", Date.now());
  const navigation = performance.getEntriesByType("navigation")[0];
  if (navigation) for (const name of ["responseEnd", "domInteractive", "domContentLoadedEventEnd"])
    mark(name, performance.timeOrigin + navigation[name]);
});
// When the page stops marking itself busy: ready to be shown.
new MutationObserver(() => {
  if (document.documentElement.getAttribute("aria-busy") !== "true") mark("not-busy", Date.now());
}).observe(document.documentElement, { attributes: true, attributeFilter: ["aria-busy"] });
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") mark("visible", Date.now()); });
})();)js";

gboolean on_map(GSignalInvocationHint*, guint, GValue const* values, gpointer)
{
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(widget)) {
        std::printf("mapped %s %lld\n", gtk_window_get_title(GTK_WINDOW(widget)), now_ms());
        std::fflush(stdout);
    }
    return TRUE;
}

class BenchDriver final : public shell::Service {
public:
    std::string_view name() const override { return "memory-bench"; }

    std::string page_script() const override { return k_marks_script; }

    void ready(shell::App& app) override
    {
        g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
        // Reads until standard input closes; the bench ends the process itself.
        std::thread([app] {
            std::string line;
            while (std::getline(std::cin, line))
                act(app, line);
        }).detach();
    }

    bool handle(shell::App&, shell::AdmittedCall const& admitted, shell::Invoke& call) override
    {
        if (admitted.command != "mark")
            return false;
        auto const* args = std::get_if<shell::Json>(&call.payload);
        if (args && args->is_object()) {
            std::printf("mark %s %s %lld\n", args->value("page", "?").c_str(), args->value("name", "?").c_str(),
                args->value("at", 0LL));
            std::fflush(stdout);
        }
        call.responder.resolve(nullptr);
        return true;
    }

private:
    static void act(shell::App const& app, std::string const& line)
    {
        unsigned count = 0;
        if (std::sscanf(line.c_str(), "switch %u", &count) == 1 && count > 0 && count <= 100000) {
            for (unsigned n = 0; n < count; ++n) {
                bool const dark = n % 2 == 0;
                app.emit("theme-changed", shell::Json { { "theme", dark ? "dark" : "light" } });
                std::this_thread::sleep_for(k_step_interval);
                app.emit("language-changed", shell::Json(dark ? "de" : "en"));
                std::this_thread::sleep_for(k_step_interval);
            }
            std::printf("switched %u\n", count);
            std::fflush(stdout);
            return;
        }
        if (line == "hide prompt") {
            if (auto prompt = app.get_window("prompt"))
                (void)prompt->hide();
            return;
        }
        if (line == "hide" || line == "show") {
            if (auto main = app.get_window("main"))
                (void)(line == "hide" ? main->hide() : main->show());
            return;
        }
        if (line.starts_with("open ")) {
            (void)shell::DesktopFunctions(app).write_clipboard_text("bench input");
            morvantix::open_prompt_task(app, morvantix::PromptContext { .prompt_id = line.substr(5) });
        }
    }
};

} // namespace

int main()
{
    morvantix::run(morvantix::RunHooks {
        .add_services = [](shell::Builder& builder) { builder.service(std::make_unique<BenchDriver>()); },
        .adjust_context =
            [](shell::Context& context) {
                context.authority.add_grant("plugin:memory-bench|mark",
                    shell::GrantRecord { { "main", "prompt", "minimal-indicator" }, {}, true, std::nullopt, std::nullopt });
            },
    });
}
