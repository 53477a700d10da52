#include "x11_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

namespace shell::desktop::x11 {

namespace {

using Modifier = platform::InputSimulator::Modifier;

struct ModifierKeys {
    KeySym left;
    KeySym right;
};

ModifierKeys keys_of(Modifier modifier)
{
    switch (modifier) {
    case Modifier::Alt:
        return { XK_Alt_L, XK_Alt_R };
    case Modifier::Control:
        return { XK_Control_L, XK_Control_R };
    case Modifier::Shift:
        break;
    }
    return { XK_Shift_L, XK_Shift_R };
}

// The keysym that types a character: Latin-1 ones are their own code, the
// rest are in the Unicode range of keysyms.
KeySym keysym_of(char32_t character)
{
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return KeySym(character);
    return KeySym(0x01000000 | character);
}

using KeyBits = std::array<char, 32>;

bool is_down(KeyBits const& keys, KeyCode code)
{
    return (keys[code / 8] >> (code % 8)) & 1;
}

// The keys that the user's keyboards hold: every keyboard but the ones XTest
// types on (ours and other programs'), each asked for its own keys. What the
// server counts as held (XQueryKeymap) is what any keyboard sent last, so a
// release sent through XTest lets go of a key that a finger still holds.
KeyBits held_by_keyboards(Connection& connection)
{
    KeyBits held {};
    Display* display = connection.display();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        XIDeviceInfo const& device = devices[i];
        if (device.use != XISlaveKeyboard || !device.enabled || std::strstr(device.name, "XTEST"))
            continue;
        XDevice* opened = XOpenDevice(display, XID(device.deviceid));
        if (!opened)
            continue;
        if (XDeviceState* state = XQueryDeviceState(display, opened)) {
            auto const* item = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (item->c_class == KeyClass) {
                    auto const* keys = reinterpret_cast<XKeyState const*>(item);
                    for (std::size_t b = 0; b < held.size(); ++b)
                        held[b] |= keys->keys[b];
                }
                item = reinterpret_cast<XInputClass const*>(reinterpret_cast<char const*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, opened);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    connection.sync_and_take_error();
    return held;
}

class Simulator final : public platform::InputSimulator {
public:
    Simulator(std::shared_ptr<Connection> connection, bool keyboards_known)
        : m_connection(std::move(connection))
        , m_keyboards_known(keyboards_known)
    {
    }

    ~Simulator() override
    {
        std::lock_guard lock(m_connection->mutex());
        Display* display = m_connection->display();
        for (KeyCode code : m_down)
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        m_down.clear();
        m_connection->sync_and_take_error();
    }

    std::expected<void, std::string> press(Modifier modifier) override
    {
        std::lock_guard lock(m_connection->mutex());
        // The chord starts on a quiet keyboard, and its few events then go out at once.
        if (m_down.empty())
            settle_keyboard(m_connection->display());
        KeyCode code = XKeysymToKeycode(m_connection->display(), keys_of(modifier).left);
        if (code == 0)
            return std::unexpected(std::string("the keyboard has no key for this modifier"));
        return key(code, true);
    }

    std::expected<void, std::string> release(Modifier modifier) override
    {
        std::lock_guard lock(m_connection->mutex());
        auto keys = keys_of(modifier);
        std::expected<void, std::string> result;
        for (KeySym sym : { keys.left, keys.right }) {
            KeyCode code = XKeysymToKeycode(m_connection->display(), sym);
            if (code == 0)
                continue;
            if (auto released = key(code, false); !released && result)
                result = released;
        }
        return result;
    }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        std::lock_guard lock(m_connection->mutex());
        Display* display = m_connection->display();
        KeySym const wanted = keysym_of(character);
        XkbStateRec state {};
        XkbGetState(display, XkbUseCoreKbd, &state);
        auto place = find_key(display, wanted, state.group);
        if (!place)
            place = bind_spare_key(display, wanted, state.group);
        if (!place)
            return std::unexpected("no key types U+" + hex(character) + " on the keyboard layout");
        settle_keyboard(display);
        // A key of another layout group types it once that group is in use:
        // switched for the keystroke only, as the user's layout stays theirs.
        bool const switched = place->group != state.group;
        if (switched) {
            XkbLockGroup(display, XkbUseCoreKbd, unsigned(place->group));
            m_connection->sync_and_take_error();
        }
        auto down = key(place->code, true);
        auto up = key(place->code, false);
        if (switched) {
            XkbLockGroup(display, XkbUseCoreKbd, unsigned(state.group));
            m_connection->sync_and_take_error();
        }
        if (!down)
            return down;
        return up;
    }

    std::expected<void, std::string> click_key(Key key) override
    {
        std::lock_guard lock(m_connection->mutex());
        Display* display = m_connection->display();
        KeySym sym = XK_Insert;
        switch (key) {
        case Key::Insert:
            sym = XK_Insert;
            break;
        }
        KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0)
            return std::unexpected(std::string("the keyboard has no Insert key"));
        auto down = key_event(code, true);
        auto up = key_event(code, false);
        if (!down)
            return down;
        return up;
    }

    std::expected<void, std::string> press_held_modifiers() override
    {
        std::lock_guard lock(m_connection->mutex());
        // Without the input extension nobody can tell a finger from XTest: nothing is pressed.
        if (!m_keyboards_known)
            return {};
        Display* display = m_connection->display();
        KeyBits const fingers = held_by_keyboards(*m_connection);
        KeyBits counted {};
        XQueryKeymap(display, counted.data());
        for (auto modifier : { Modifier::Alt, Modifier::Control, Modifier::Shift }) {
            auto const keys = keys_of(modifier);
            for (KeySym sym : { keys.left, keys.right }) {
                KeyCode code = XKeysymToKeycode(display, sym);
                if (code == 0 || !is_down(fingers, code) || is_down(counted, code))
                    continue;
                // Not one of ours: the instance's end does not let go of it.
                if (!XTestFakeKeyEvent(display, code, True, CurrentTime))
                    return std::unexpected(std::string("the X server refused a synthesised key"));
                if (int error = m_connection->sync_and_take_error())
                    return std::unexpected("the X server refused a synthesised key: " + error_name(display, error));
            }
        }
        return {};
    }

private:
    // Keys the user holds while our chord goes out (the shortcut pressed
    // again, its modifiers not yet let go) would join it: Control+Shift+C is
    // no copy. They are waited for, half a second at most; letting go of them
    // ourselves would turn a second press of the shortcut into a typed letter.
    void settle_keyboard(Display* display)
    {
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            char held[32] {};
            XQueryKeymap(display, held);
            bool quiet = true;
            for (int code = 8; code < 256 && quiet; ++code)
                quiet = !(held[code / 8] & (1 << (code % 8))) || m_down.contains(KeyCode(code));
            if (quiet || std::chrono::steady_clock::now() >= until)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    struct Place {
        KeyCode code { 0 };
        int group { 0 };
    };

    // The key that types `wanted` without Shift: in the group in use first,
    // else in any group of the keymap.
    static std::optional<Place> find_key(Display* display, KeySym wanted, int current)
    {
        XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!keyboard)
            return std::nullopt;
        std::optional<Place> found;
        std::optional<Place> elsewhere;
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
            int const groups = XkbKeyNumGroups(keyboard, code);
            if (groups == 0)
                continue;
            // A key with fewer groups than the one in use wraps around, as the server does.
            if (XkbKeySymEntry(keyboard, code, 0, current % groups) == wanted) {
                found = Place { KeyCode(code), current };
                break;
            }
            for (int group = 0; group < groups && !elsewhere; ++group) {
                if (XkbKeySymEntry(keyboard, code, 0, group) == wanted)
                    elsewhere = Place { KeyCode(code), group };
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
        return found ? found : elsewhere;
    }

    // No group of the layout has it (a Russian or Greek layout alone has no
    // Latin "c"): a keycode without any symbol, which no key of the keyboard
    // sends, is given the character. It stays so, and is found directly next time.
    std::optional<Place> bind_spare_key(Display* display, KeySym wanted, int current)
    {
        XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
        if (!keyboard)
            return std::nullopt;
        KeyCode spare = 0;
        for (int code = keyboard->max_key_code; code >= keyboard->min_key_code && spare == 0; --code) {
            if (XkbKeyNumGroups(keyboard, code) == 0)
                spare = KeyCode(code);
        }
        XkbFreeKeyboard(keyboard, 0, True);
        if (spare == 0)
            return std::nullopt;
        KeySym syms[] = { wanted };
        XChangeKeyboardMapping(display, spare, 1, syms, 1);
        if (m_connection->sync_and_take_error())
            return std::nullopt;
        // One group only: it types the character in whichever group is in use.
        return Place { spare, current };
    }

    static std::string hex(char32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%04X", unsigned(value));
        return text;
    }

    // Sends one key event and waits for the server to take it.
    std::expected<void, std::string> key(KeyCode code, bool down)
    {
        Display* display = m_connection->display();
        if (down)
            m_down.insert(code);
        else
            m_down.erase(code);
        if (!XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime))
            return std::unexpected(std::string("the X server refused a synthesised key"));
        if (int error = m_connection->sync_and_take_error())
            return std::unexpected("the X server refused a synthesised key: " + error_name(display, error));
        return {};
    }

    // A key clicked on a quiet keyboard, as a character is.
    std::expected<void, std::string> key_event(KeyCode code, bool down)
    {
        if (down)
            settle_keyboard(m_connection->display());
        return key(code, down);
    }

    std::shared_ptr<Connection> m_connection;
    bool m_keyboards_known;
    std::set<KeyCode> m_down;
};

bool window_exists(Display* display, ::Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

// The window manager's check window, when one runs and its check window is alive.
bool window_manager_runs(Connection& connection)
{
    Display* display = connection.display();
    Atom check = connection.atom("_NET_SUPPORTING_WM_CHECK");
    auto root_check = property_longs(display, connection.root(), check, XA_WINDOW);
    if (root_check.empty() || root_check[0] == 0)
        return false;
    auto own_check = property_longs(display, ::Window(root_check[0]), check, XA_WINDOW);
    connection.sync_and_take_error();
    return !own_check.empty() && own_check[0] == root_check[0];
}

} // namespace

std::expected<std::shared_ptr<Input>, std::string> Input::open()
{
    auto connection = Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension((*connection)->display(), &event_base, &error_base, &major, &minor))
        return std::unexpected(std::string("the X server has no XTEST extension"));
    // The keyboards are asked for their own keys through XInput 2 (device list) and 1 (their state).
    int opcode = 0;
    int xi_major = 2;
    int xi_minor = 0;
    bool const keyboards_known = XQueryExtension((*connection)->display(), "XInputExtension", &opcode, &event_base, &error_base)
        && XIQueryVersion((*connection)->display(), &xi_major, &xi_minor) == Success;
    return std::shared_ptr<Input>(new Input(std::move(*connection), keyboards_known));
}

Input::Input(std::unique_ptr<Connection> connection, bool keyboards_known)
    : m_connection(std::move(connection))
    , m_keyboards_known(keyboards_known)
{
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> Input::simulator()
{
    return std::make_unique<Simulator>(m_connection, m_keyboards_known);
}

std::expected<std::vector<std::string>, std::string> Input::window_class(std::int64_t window)
{
    std::lock_guard lock(m_connection->mutex());
    Display* display = m_connection->display();
    XClassHint hint {};
    std::vector<std::string> names;
    if (window > 0 && XGetClassHint(display, ::Window(window), &hint)) {
        for (char* name : { hint.res_name, hint.res_class }) {
            if (name) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (int error = m_connection->sync_and_take_error())
        return std::unexpected("cannot read the window's class: " + error_name(display, error));
    return names;
}

std::expected<std::optional<std::int64_t>, std::string> Input::foreground_window()
{
    std::lock_guard lock(m_connection->mutex());
    if (!window_manager_runs(*m_connection))
        return std::optional<std::int64_t>();
    Display* display = m_connection->display();
    auto active = property_longs(display, m_connection->root(), m_connection->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    m_connection->sync_and_take_error();
    if (active.empty() || active[0] == 0 || !window_exists(display, ::Window(active[0])))
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(std::int64_t(active[0]));
}

::Window Input::focused_toplevel()
{
    Display* display = m_connection->display();
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Atom wm_state = m_connection->atom("WM_STATE");
    ::Window current = focus;
    // Up from the focus to the client window (the one with WM_STATE).
    for (int depth = 0; current != None && current != PointerRoot && depth < 64; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, current, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                &remaining, &data) == Success) {
            if (data)
                XFree(data);
            if (type != None)
                return current;
        }
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned int child_count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &child_count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        current = parent;
    }
    m_connection->sync_and_take_error();
    return focus == PointerRoot ? None : focus;
}

std::expected<void, ActivationFailure> Input::activate_window(std::int64_t id, std::uint32_t timestamp)
{
    ::Window const window = ::Window(id);
    auto gone = [&] {
        return std::unexpected(
            ActivationFailure { ActivationFailure::Kind::Gone, "window " + std::to_string(id) + " no longer exists" });
    };
    auto refused = [&](std::string text) {
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, std::move(text) });
    };
    auto has_focus = [&] {
        ::Window focused = focused_toplevel();
        return focused == window;
    };
    {
        std::lock_guard lock(m_connection->mutex());
        Display* display = m_connection->display();
        if (id <= 0 || !window_exists(display, window)) {
            m_connection->sync_and_take_error();
            return gone();
        }
        if (has_focus())
            return {};
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_connection->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // an application asks
        event.xclient.data.l[1] = long(timestamp);
        event.xclient.data.l[2] = 0;
        XSendEvent(display, m_connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        m_connection->sync_and_take_error();
    }
    using clock = std::chrono::steady_clock;
    auto const start = clock::now();
    bool fell_back = false;
    while (clock::now() - start < std::chrono::milliseconds(500)) {
        {
            std::lock_guard lock(m_connection->mutex());
            Display* display = m_connection->display();
            if (!window_exists(display, window)) {
                m_connection->sync_and_take_error();
                return gone();
            }
            if (has_focus())
                return {};
            if (!fell_back && clock::now() - start >= std::chrono::milliseconds(150)) {
                // The window manager did not act: raise and focus it ourselves.
                fell_back = true;
                XRaiseWindow(display, window);
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                if (int error = m_connection->sync_and_take_error())
                    return refused("cannot focus window " + std::to_string(id) + ": " + error_name(display, error));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return refused("window " + std::to_string(id) + " did not take the focus");
}

} // namespace shell::desktop::x11
