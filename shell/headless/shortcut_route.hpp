// The control route that presses and releases a registered global shortcut,
// as a keyboard would: POST /__control/shortcut.
#pragma once

#include <shell/headless/backend.hpp>

namespace shell::headless {

// Body {"accelerator": text, "state": "pressed" | "released"}; answers
// {"delivered": bool} (false for a key repeat or a release while up), 404
// when the combination is not registered, 400 for a bad body. Main thread.
void shortcut_event(platform::Host* host, ControlRequest const& request, ControlReply const& reply);

} // namespace shell::headless
