// Private Xlib connections for the desktop functions (input, focus,
// clipboard, key grabs), apart from GDK's. Their protocol errors are recorded
// per connection and never end the process; errors on any other connection go
// to the handler that was installed before ours (GDK's).
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell::desktop::x11 {

class Connection {
public:
    // Opens the display named by DISPLAY.
    static std::expected<std::unique_ptr<Connection>, std::string> open();
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Display* display() const { return m_display; }
    ::Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(char const* name) const { return XInternAtom(m_display, name, False); }

    // Waits until the server has handled every request sent so far, then
    // answers the first error code it reported since the last call (0: none).
    int sync_and_take_error();
    // The first error recorded since the last call, without a round trip.
    int take_error();

    // Serialises use from several threads.
    std::mutex& mutex() { return m_mutex; }

private:
    explicit Connection(Display* display);

    Display* m_display;
    std::mutex m_mutex;
};

// A window property as 32-bit items (::Window, Atom, CARDINAL) or bytes. Empty
// when the property is absent or of another format.
std::vector<unsigned long> property_longs(Display* display, ::Window window, Atom property, Atom type);

// Whether two windows were made by the same client (a program's hidden
// selection owner and its top-level window): the server gives each client
// its own range of resource ids, the same mask for all.
bool same_client(Display* display, ::Window a, ::Window b);

// The readable name of an X error code, for messages.
std::string error_name(Display* display, int code);

} // namespace shell::desktop::x11
