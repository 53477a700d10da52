// The desktop program for the memory bench: the program as shipped, plus one
// service that, on a line "switch N" on standard input, announces N theme
// changes and N language changes to every page (the events a window sends
// when the user switches them there) and prints "switched N" once done.
#include "lib/run.hpp"

#include <shell/app.hpp>
#include <shell/service.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

// Each page re-renders and reloads its texts in this time with room to spare.
constexpr auto k_step_interval = std::chrono::milliseconds(150);

class SwitchDriver final : public shell::Service {
public:
    std::string_view name() const override { return "memory-bench"; }

    void ready(shell::App& app) override
    {
        // Reads until standard input closes; the bench ends the process itself.
        std::thread([app] {
            std::string line;
            while (std::getline(std::cin, line)) {
                unsigned count = 0;
                if (std::sscanf(line.c_str(), "switch %u", &count) != 1 || count == 0 || count > 100000)
                    continue;
                for (unsigned n = 0; n < count; ++n) {
                    bool const dark = n % 2 == 0;
                    app.emit("theme-changed", shell::Json { { "theme", dark ? "dark" : "light" } });
                    std::this_thread::sleep_for(k_step_interval);
                    app.emit("language-changed", shell::Json(dark ? "de" : "en"));
                    std::this_thread::sleep_for(k_step_interval);
                }
                std::printf("switched %u\n", count);
                std::fflush(stdout);
            }
        }).detach();
    }

    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }
};

} // namespace

int main()
{
    morvantix::run(morvantix::RunHooks {
        .add_services = [](shell::Builder& builder) { builder.service(std::make_unique<SwitchDriver>()); },
        .adjust_context = {},
    });
}
