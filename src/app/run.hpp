#pragma once

#include <shell/builder.hpp>
#include <shell/context.hpp>

#include <functional>

namespace morvantix {

// Test entries add their own services and grants before the build.
struct RunHooks {
    std::function<void(shell::Builder&)> add_services;
    std::function<void(shell::Context&)> adjust_context;
};

[[noreturn]] void run();
[[noreturn]] void run(RunHooks const& hooks);

} // namespace morvantix
