#pragma once

#include <shell/builder.hpp>
#include <shell/context.hpp>

namespace morvantix::testing {

// A service of the headless test build only: `plugin:test|channel_burst`
// sends `count` numbered messages on a channel, then answers the count.
void add_test_service(shell::Builder& builder);
void grant_test_service(shell::Context& context);

} // namespace morvantix::testing
