// Waits on a Wayland connection that never outlast their deadline: a
// compositor that stops answering must not hang the caller.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace shell::desktop::wayland {

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayHandle = std::unique_ptr<wl_display, DisplayDeleter>;

// The compositor named by WAYLAND_DISPLAY, on a connection of the caller's own.
std::expected<DisplayHandle, std::string> connect_display();

// Why the connection no longer works ("" while it does).
std::string display_error(wl_display* display);

// Dispatches the default queue until `done` holds, the connection fails or
// the time is up; `done` is asked after every dispatch.
std::expected<void, std::string> dispatch_until(wl_display* display, std::function<bool()> const& done,
    std::chrono::milliseconds within);

// Until the compositor has answered every request sent so far.
std::expected<void, std::string> roundtrip(wl_display* display, std::chrono::milliseconds within);

} // namespace shell::desktop::wayland
