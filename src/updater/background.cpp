/*
 * Runs the update check on a detached thread for the life of the process. The thread waits out a
 * start delay, then loops: it asks how long the next check is still off, sleeps that long or runs
 * the check, and sleeps again. Clock and check are passed in, so the loop can run without real
 * time.
 */
#include "background.hpp"

#include <debug_logger/console.hpp>

#include <thread>

namespace morvantix {

LoopClock system_loop_clock()
{
    return LoopClock {
        [] { return std::chrono::system_clock::now(); },
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
    };
}

void background_update_loop(shell::App app, LoopClock const& clock, BackgroundCheck const& check)
{
    clock.sleep(k_background_start_delay);
    print_out("Starting background update checker (interval: " + std::to_string(k_background_interval.count()) + "s)");
    for (;;) {
        if (auto remaining = time_until_next_check(app, clock.now())) {
            print_out("Skipping update check; last check was recent. Next check in " + std::to_string(*remaining / 1000)
                + "s");
            // The value is in milliseconds: 90,500 is printed as 90s but slept in full. The time
            // is then asked for again.
            clock.sleep(std::chrono::milliseconds(*remaining));
            continue;
        }
        if (auto result = check(); !result)
            print_err("Background update check failed: " + result.error());
        // A failed check waits the full interval too.
        clock.sleep(k_background_interval);
    }
}

void spawn_background_update_loop(shell::App const& app)
{
    // The loop sleeps for a day at a time, so it takes a thread of its own
    // instead of holding one of the task pool's.
    std::thread([app] {
        auto clock = system_loop_clock();
        shell::App copy = app;
        background_update_loop(copy, clock, [copy]() mutable {
            return run_update_check(copy, UpdateCheckOptions { true, std::nullopt, false });
        });
    }).detach();
}

} // namespace morvantix
