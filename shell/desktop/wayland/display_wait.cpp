/*
 * Turns libwayland's blocking calls into steps that share one deadline. dispatch_until is the core
 * loop: it dispatches what is queued, asks the caller's condition, sends pending requests, then
 * polls the socket and reads. roundtrip is that loop with a sync callback as the condition. A
 * failure of the connection is turned into text by display_error, while an expired deadline gets a
 * message of its own.
 */
#include "display_wait.hpp"

#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace shell::desktop::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not an early 0. A deadline already past gives 0, since a
// negative timeout would make poll wait without end.
int remaining_ms(Clock::time_point end)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

// Writes what is queued; false when the connection failed or the time ran out.
bool flush_within(wl_display* display, Clock::time_point end)
{
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN)
            return false;
        // EAGAIN means the socket's buffer is full, so wait until it takes more. An interrupted
        // poll goes back to the flush, and the deadline is computed afresh.
        pollfd writable { wl_display_get_fd(display), POLLOUT, 0 };
        int left = remaining_ms(end);
        if (left == 0 || (::poll(&writable, 1, left) <= 0 && errno != EINTR))
            return false;
    }
    return true;
}

} // namespace

std::expected<DisplayHandle, std::string> connect_display()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return std::unexpected(fmt::format("cannot connect to the Wayland compositor: {}", std::strerror(errno)));
    return DisplayHandle(display);
}

std::string display_error(wl_display* display)
{
    int error = wl_display_get_error(display);
    if (error == 0)
        return {};
    if (error != EPROTO)
        return fmt::format("the Wayland connection failed: {}", std::strerror(error));
    wl_interface const* interface = nullptr;
    std::uint32_t id = 0;
    std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    return fmt::format("the compositor reported protocol error {} on {}#{}", code, interface ? interface->name : "an object", id);
}

std::expected<void, std::string> dispatch_until(wl_display* display, std::function<bool()> const& done,
    std::chrono::milliseconds within)
{
    auto const end = Clock::now() + within;
    auto failed = [display] { return std::unexpected(display_error(display)); };
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            return failed();
        if (done())
            return {};
        // prepare_read refuses while events are still queued, so they are dispatched first; they
        // may already satisfy `done`, which is why it is asked again below. Once it succeeds, each
        // way out must either cancel the read or carry it out.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return failed();
        }
        if (done()) {
            wl_display_cancel_read(display);
            return {};
        }
        // Requests must be out before the poll, or we would wait for an answer to something never
        // sent.
        if (!flush_within(display, end)) {
            wl_display_cancel_read(display);
            if (!display_error(display).empty())
                return failed();
            return std::unexpected(fmt::format("the compositor took no requests within {} ms", within.count()));
        }
        pollfd readable { wl_display_get_fd(display), POLLIN, 0 };
        int polled = ::poll(&readable, 1, remaining_ms(end));
        if (polled <= 0) {
            wl_display_cancel_read(display);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0)
                return std::unexpected(fmt::format("the compositor did not answer within {} ms", within.count()));
            return std::unexpected(fmt::format("waiting for the compositor failed: {}", std::strerror(errno)));
        }
        if (wl_display_read_events(display) < 0)
            return failed();
    }
}

std::expected<void, std::string> roundtrip(wl_display* display, std::chrono::milliseconds within)
{
    bool answered = false;
    // Static because libwayland keeps the pointer to the listener, not a copy.
    static wl_callback_listener const listener {
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback* callback = wl_display_sync(display);
    if (!callback)
        return std::unexpected(display_error(display));
    wl_callback_add_listener(callback, &listener, &answered);
    auto waited = dispatch_until(display, [&] { return answered; }, within);
    // Destroyed before `answered` goes out of scope, so a late answer reaches nothing.
    wl_callback_destroy(callback);
    return waited;
}

} // namespace shell::desktop::wayland
