#include "x11_connection.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace shell::desktop::x11 {

namespace {

// Connections of ours and the first error each has seen. A fixed table, read
// by the error handler, which must not allocate.
struct Slot {
    std::atomic<Display*> display { nullptr };
    std::atomic<int> error { 0 };
};

constexpr std::size_t k_slots = 16;
std::array<Slot, k_slots> g_slots;
std::mutex g_install_mutex;
std::atomic<XErrorHandler> g_previous { nullptr };

Slot* slot_of(Display* display)
{
    for (auto& slot : g_slots) {
        if (slot.display.load() == display)
            return &slot;
    }
    return nullptr;
}

int on_error(Display* display, XErrorEvent* event)
{
    if (Slot* slot = slot_of(display)) {
        int expected = 0;
        slot->error.compare_exchange_strong(expected, int(event->error_code));
        return 0;
    }
    // Not ours: whoever handled errors before us (GDK) decides. With nobody
    // before us the error is dropped rather than ending the process.
    if (XErrorHandler previous = g_previous.load())
        return previous(display, event);
    return 0;
}

// Installs our handler, keeping the one it replaces (GDK's) for the other
// connections. GDK swaps in its handler for the length of its error traps and
// puts back the one it found, ours; each batch of ours installs it again.
void ensure_handler()
{
    std::lock_guard lock(g_install_mutex);
    XErrorHandler current = XSetErrorHandler(on_error);
    if (current != on_error)
        g_previous = current;
}

// The X server went away: nothing can be drawn, grabbed or pasted any more.
// Store files are only ever replaced whole (a temporary file, then a rename),
// so ending here leaves nothing half-written; exit handlers are skipped, as at
// the end of the loop. Xlib's handler is one for every connection, GDK's own
// included.
[[noreturn]] int on_io_error(Display*)
{
    static constexpr char text[] = "Morvantix: the connection to the X server was lost; ending.\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, sizeof text - 1);
    std::_Exit(1);
}

} // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open()
{
    static std::once_flag threads_once;
    std::call_once(threads_once, [] {
        XInitThreads();
        XSetIOErrorHandler(on_io_error);
    });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(std::string("cannot open the X display"));
    {
        std::lock_guard lock(g_install_mutex);
        auto free_slot = std::ranges::find_if(g_slots, [](Slot const& slot) { return slot.display.load() == nullptr; });
        if (free_slot == g_slots.end()) {
            XCloseDisplay(display);
            return std::unexpected(std::string("too many X connections"));
        }
        free_slot->error.store(0);
        free_slot->display.store(display);
    }
    ensure_handler();
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display)
    : m_display(display)
{
}

Connection::~Connection()
{
    XCloseDisplay(m_display);
    std::lock_guard lock(g_install_mutex);
    if (Slot* slot = slot_of(m_display))
        slot->display.store(nullptr);
}

int Connection::sync_and_take_error()
{
    ensure_handler();
    XSync(m_display, False);
    return take_error();
}

int Connection::take_error()
{
    Slot* slot = slot_of(m_display);
    return slot ? slot->error.exchange(0) : 0;
}

std::vector<unsigned long> property_longs(Display* display, ::Window window, Atom property, Atom type)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int const status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type,
        &actual_format, &count, &remaining, &data);
    std::vector<unsigned long> items;
    if (status == Success && data && actual_type == type && actual_format == 32) {
        auto const* longs = reinterpret_cast<unsigned long const*>(data);
        items.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return items;
}

std::string error_name(Display* display, int code)
{
    std::array<char, 128> text {};
    XGetErrorText(display, code, text.data(), int(text.size()));
    return text.data();
}

unsigned long resource_mask(Display* display);

bool same_client(Display* display, ::Window a, ::Window b)
{
    // The connection's own mask, from the connection setup; Xlib keeps it in
    // the part of the display its extensions read (Xlibint.h, below).
    unsigned long const mask = resource_mask(display);
    return a != None && b != None && mask != 0 && (a & ~mask) == (b & ~mask);
}

} // namespace shell::desktop::x11

// Last, on its own: Xlib's internal header defines macros (min, max) that
// would clash with the code above.
#include <X11/Xlibint.h>

unsigned long shell::desktop::x11::resource_mask(Display* display)
{
    return reinterpret_cast<_XDisplay*>(display)->resource_mask;
}
