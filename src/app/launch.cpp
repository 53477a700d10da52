/*
 * Reads this process's arguments from the proc file system and decides what a second launch makes
 * the running instance do.
 */
#include "launch.hpp"

#include "trigger.hpp"

#include <debug_logger/console.hpp>
#include <window_lifecycle/window_lifecycle.hpp>

#include <fstream>
#include <iterator>

namespace morvantix {

std::vector<std::string> process_arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends in a zero byte: "app\0--autostart\0" has 16 bytes, the ends are found at
    // 3 and 15, and start reaches 16 and stops. Empty arguments are kept as empty strings.
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        arguments.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool has_autostart_arg(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (argument == "--autostart")
            return true;
    }
    return false;
}

bool has_autostart_arg()
{
    return has_autostart_arg(process_arguments());
}

void on_second_instance(shell::App& app, std::vector<std::string> const& arguments, std::string const&)
{
    auto trigger = trigger_from_arguments(arguments);
    // A malformed trigger is only reported and no window comes forward. A valid one is run even if
    // --autostart is present too.
    if (!trigger)
        return print_err(trigger.error());
    if (*trigger)
        return run_trigger(app, **trigger);
    if (has_autostart_arg(arguments))
        return;
    bring_main_window_forward(app);
}

} // namespace morvantix
