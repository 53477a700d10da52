/*
 * Turns key combinations into passive grabs on the X root window and calls a listener when one
 * goes down or up. grab() translates the modifiers and the key's place into a mask and a keycode,
 * asks the server for them and stores an entry; a GLib watch on the connection then calls drain(),
 * which matches key events to entries. When the keyboard mapping changes, drain() has regrab_all()
 * work out codes and masks again. The entries and the keycode cache have no lock, so everything
 * must run on the main loop's thread.
 */
#include "x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <glib-unix.h>

#include <array>
#include <cstring>

namespace shell::desktop::x11 {

namespace {

// The modifier bits of a combination (Shortcut::Modifier).
constexpr std::uint8_t k_control = 1;
constexpr std::uint8_t k_alt = 2;
constexpr std::uint8_t k_shift = 4;
constexpr std::uint8_t k_super = 8;

// Ties a key name used in shortcuts to a position on the keyboard, not to the character it types:
// "Q" is AD01, the key that types "a" on a French layout.
struct Place {
    std::string_view key;
    char const* xkb_name;
};

// Each key by its place: the XKB key names of the standard keyboard.
constexpr std::array k_places {
    Place { "A", "AC01" }, Place { "B", "AB05" }, Place { "C", "AB03" }, Place { "D", "AC03" },
    Place { "E", "AD03" }, Place { "F", "AC04" }, Place { "G", "AC05" }, Place { "H", "AC06" },
    Place { "I", "AD08" }, Place { "J", "AC07" }, Place { "K", "AC08" }, Place { "L", "AC09" },
    Place { "M", "AB07" }, Place { "N", "AB06" }, Place { "O", "AD09" }, Place { "P", "AD10" },
    Place { "Q", "AD01" }, Place { "R", "AD04" }, Place { "S", "AC02" }, Place { "T", "AD05" },
    Place { "U", "AD07" }, Place { "V", "AB04" }, Place { "W", "AD02" }, Place { "X", "AB02" },
    Place { "Y", "AD06" }, Place { "Z", "AB01" },
    Place { "1", "AE01" }, Place { "2", "AE02" }, Place { "3", "AE03" }, Place { "4", "AE04" },
    Place { "5", "AE05" }, Place { "6", "AE06" }, Place { "7", "AE07" }, Place { "8", "AE08" },
    Place { "9", "AE09" }, Place { "0", "AE10" },
    Place { "Minus", "AE11" }, Place { "Equal", "AE12" }, Place { "Backquote", "TLDE" },
    Place { "BracketLeft", "AD11" }, Place { "BracketRight", "AD12" }, Place { "Backslash", "BKSL" },
    Place { "Semicolon", "AC10" }, Place { "Quote", "AC11" }, Place { "Comma", "AB08" },
    Place { "Period", "AB09" }, Place { "Slash", "AB10" }, Place { "IntlBackslash", "LSGT" },
    Place { "Space", "SPCE" }, Place { "Enter", "RTRN" }, Place { "Tab", "TAB" }, Place { "Escape", "ESC" },
    Place { "Backspace", "BKSP" }, Place { "Delete", "DELE" }, Place { "Insert", "INS" },
    Place { "Home", "HOME" }, Place { "End", "END" }, Place { "PageUp", "PGUP" }, Place { "PageDown", "PGDN" },
    Place { "CapsLock", "CAPS" }, Place { "ScrollLock", "SCLK" }, Place { "PrintScreen", "PRSC" },
    Place { "Pause", "PAUS" }, Place { "NumLock", "NMLK" }, Place { "ContextMenu", "COMP" },
    Place { "Up", "UP" }, Place { "Down", "DOWN" }, Place { "Left", "LEFT" }, Place { "Right", "RGHT" },
    Place { "Num0", "KP0" }, Place { "Num1", "KP1" }, Place { "Num2", "KP2" }, Place { "Num3", "KP3" },
    Place { "Num4", "KP4" }, Place { "Num5", "KP5" }, Place { "Num6", "KP6" }, Place { "Num7", "KP7" },
    Place { "Num8", "KP8" }, Place { "Num9", "KP9" }, Place { "NumAdd", "KPAD" }, Place { "NumSubtract", "KPSU" },
    Place { "NumMultiply", "KPMU" }, Place { "NumDivide", "KPDV" }, Place { "NumDecimal", "KPDL" },
    Place { "NumEnter", "KPEN" }, Place { "NumEqual", "KPEQ" },
};

// The XKB name of a key: F1–F24 by number, the rest from the table.
std::string xkb_name_of(std::string_view key)
{
    // F5 becomes FK05 and F12 becomes FK12. The digit test lets the plain letter "F" through to
    // the table, where it is AC04.
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
        char name[8];
        std::snprintf(name, sizeof name, "FK%02d", std::atoi(std::string(key.substr(1)).c_str()));
        return name;
    }
    for (auto const& place : k_places) {
        if (place.key == key)
            return place.xkb_name;
    }
    // An empty name marks an unknown key; keycode_of() turns it into 0.
    return {};
}

gboolean on_readable(gint, GIOCondition, gpointer data)
{
    // The data pointer is the Hotkeys itself, which removes this source first thing in its
    // destructor.
    static_cast<Hotkeys*>(data)->drain();
    return G_SOURCE_CONTINUE;
}

} // namespace

// Goes from the key to its XKB name, from there through the aliases to the real name, and then to
// the first keycode that bears it. X keycodes start at 8, so 0 is free to mean failure.
KeyCode keycode_of(Display* display, std::string_view key)
{
    std::string const wanted = xkb_name_of(key);
    if (wanted.empty())
        return 0;
    // Asks for no part of the map, only for a description that XkbGetNames() can fill with the
    // names.
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success && keyboard->names
        && keyboard->names->keys) {
        // XKB names are four bytes, padded with zeros and without a terminator when all four are
        // used. "AC01" fills the field, so the size test keeps name[4] from being read; "UP" must
        // be followed by a zero.
        auto matches = [](char const (&name)[XkbKeyNameLength], std::string const& text) {
            return std::strncmp(name, text.c_str(), XkbKeyNameLength) == 0
                && (text.size() >= XkbKeyNameLength || name[text.size()] == '\0');
        };
        std::string target = wanted;
        // An alias (for example MENU for COMP) names the real key.
        for (int i = 0; i < keyboard->names->num_key_aliases && keyboard->names->key_aliases; ++i) {
            if (matches(keyboard->names->key_aliases[i].alias, wanted))
                target.assign(keyboard->names->key_aliases[i].real,
                    strnlen(keyboard->names->key_aliases[i].real, XkbKeyNameLength));
        }
        // The counter is an int because a KeyCode has eight bits: with a max_key_code of 255 it
        // would wrap to 0 and the loop could run on forever.
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
            if (matches(keyboard->names->keys[code].name, target))
                found = KeyCode(code);
        }
    }
    // Frees the names along with the description; target is a copy and doesn't point into them.
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

std::expected<std::unique_ptr<Hotkeys>, std::string> Hotkeys::open()
{
    auto connection = Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    Display* display = (*connection)->display();
    int opcode = 0;
    int event = 0;
    int error = 0;
    // These go in as the version of the XKB headers and come back as the server's.
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return std::unexpected(std::string("the X server has no XKEYBOARD extension"));
    // One press and one release per hold: repeats come as presses only.
    Bool supported = False;
    // The repeated presses are dropped in drain(), where the entry is already down.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    XSelectInput(display, (*connection)->root(), KeyPressMask | KeyReleaseMask);
    (*connection)->sync_and_take_error();
    auto hotkeys = std::unique_ptr<Hotkeys>(new Hotkeys(std::move(*connection)));
    hotkeys->read_modifier_bits();
    // The watch holds a bare pointer. The object is on the heap, so its address stays the same
    // when the unique_ptr is moved to the caller.
    hotkeys->m_source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_readable, hotkeys.get());
    return hotkeys;
}

Hotkeys::Hotkeys(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
}

// The source goes first, so that no event reaches an object being taken apart. The grabs are
// released with the code and mask stored in each entry, while the connection is still open.
Hotkeys::~Hotkeys()
{
    if (m_source)
        g_source_remove(m_source);
    for (auto const& [combination, entry] : m_entries)
        ungrab_variants(entry.code, entry.mask);
    m_connection->sync_and_take_error();
}

// Finds which modifier bits Alt, Super and Num Lock occupy on this keyboard, as only Shift, Lock
// and Control have fixed ones. If the map can't be read, the bits keep their present values.
void Hotkeys::read_modifier_bits()
{
    Display* display = m_connection->display();
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    auto bit_of = [&](KeySym sym, unsigned int fallback) {
        KeyCode code = XKeysymToKeycode(display, sym);
        // The usual bit serves as the fallback when no key bears the symbol, or when its key is in
        // no modifier row.
        if (code == 0)
            return fallback;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map is eight rows of max_keypermod keycodes. With 4 per row, row 3 starts at
                // index 12, and a hit there gives 1 << 3 = 8, which is Mod1Mask.
                if (map->modifiermap[modifier * map->max_keypermod + k] == code)
                    return 1u << modifier;
            }
        }
        return fallback;
    };
    m_alt = bit_of(XK_Alt_L, Mod1Mask);
    m_super = bit_of(XK_Super_L, Mod4Mask);
    m_num_lock = bit_of(XK_Num_Lock, Mod2Mask);
    XFreeModifiermap(map);
}

// Translates shortcut bits into X bits, whose values differ: Alt+Shift is 2 | 4 = 6 here and, with
// Alt on Mod1, 8 | 1 = 9 for X. The result depends on the last read_modifier_bits().
unsigned int Hotkeys::mask_of(std::uint8_t modifiers) const
{
    unsigned int mask = 0;
    if (modifiers & k_control)
        mask |= ControlMask;
    if (modifiers & k_alt)
        mask |= m_alt;
    if (modifiers & k_shift)
        mask |= ShiftMask;
    if (modifiers & k_super)
        mask |= m_super;
    return mask;
}

// A grab matches the exact modifier state, so a shortcut grabbed without these would go dead while
// Caps Lock or Num Lock is on. With Num Lock on Mod2 the variants are 0, 2, 16 and 18.
std::vector<unsigned int> Hotkeys::lock_variants() const
{
    return { 0u, LockMask, m_num_lock, m_num_lock | LockMask };
}

// XGrabKey has no reply and a refusal arrives later as an error. The first sync therefore clears
// older errors, and the one after the loop collects what these grabs caused. The text serves only
// for messages.
std::expected<void, std::string> Hotkeys::grab_variants(KeyCode code, unsigned int mask, std::string const& text)
{
    Display* display = m_connection->display();
    m_connection->sync_and_take_error();
    // Every variant, then one round trip: any refusal undoes them all (an
    // ungrab only ever lets go of our own grabs).
    for (unsigned int variant : lock_variants())
        XGrabKey(display, code, mask | variant, m_connection->root(), False, GrabModeAsync, GrabModeAsync);
    int const error = m_connection->sync_and_take_error();
    if (error == 0)
        return {};
    ungrab_variants(code, mask);
    m_connection->sync_and_take_error();
    // BadAccess is the server's answer when another client already holds the same key and
    // modifiers.
    if (error == BadAccess)
        return std::unexpected(text + " is already registered by another program");
    return std::unexpected("cannot register " + text + ": " + error_name(display, error));
}

// A result of 0 is remembered too, so a key the keyboard lacks is not looked up again until
// regrab_all() empties the cache.
KeyCode Hotkeys::code_for(std::string const& key)
{
    auto known = m_codes.find(key);
    if (known != m_codes.end())
        return known->second;
    KeyCode code = keycode_of(m_connection->display(), key);
    m_codes.emplace(key, code);
    return code;
}

// Takes the mask without lock bits, as grab_variants() does. The requests are only queued here, so
// callers follow up with a sync that sends them and collects their errors.
void Hotkeys::ungrab_variants(KeyCode code, unsigned int mask)
{
    for (unsigned int variant : lock_variants())
        XUngrabKey(m_connection->display(), code, mask | variant, m_connection->root());
}

// The entry is added last, once the server has accepted all variants, so a failure leaves
// m_entries as it was.
std::expected<void, std::string> Hotkeys::grab(std::uint8_t modifiers, std::string_view key, Listener listener)
{
    Combination combination { modifiers, std::string(key) };
    std::string text;
    // Builds the name for messages: modifiers 5 with key "K" give "CommandOrControl+Shift+K".
    for (auto [bit, name] : { std::pair { k_control, "CommandOrControl+" }, std::pair { k_alt, "Alt+" },
             std::pair { k_shift, "Shift+" }, std::pair { k_super, "Super+" } }) {
        if (modifiers & bit)
            text += name;
    }
    text += key;
    // Has to be caught here, since the server doesn't refuse a client that grabs its own
    // combination again.
    if (m_entries.contains(combination))
        return std::unexpected(text + " is already registered");
    KeyCode code = code_for(std::string(key));
    if (code == 0)
        return std::unexpected("cannot register " + text + ": the keyboard has no such key");
    unsigned int const mask = mask_of(modifiers);
    if (auto grabbed = grab_variants(code, mask, text); !grabbed)
        return grabbed;
    m_entries.emplace(std::move(combination), Entry { std::move(listener), code, mask, false });
    return {};
}

// A combination that isn't registered is ignored. If the key is held at the time, its release
// finds no entry and the listener isn't told.
void Hotkeys::ungrab(std::uint8_t modifiers, std::string_view key)
{
    auto it = m_entries.find(Combination { modifiers, std::string(key) });
    if (it == m_entries.end())
        return;
    ungrab_variants(it->second.code, it->second.mask);
    m_connection->sync_and_take_error();
    m_entries.erase(it);
}

// A keyboard mapping changes each time another keyboard types (XTest's after
// the user's): the grabs that stay as they were are left alone, since a key
// pressed between an ungrab and its grab would reach the focused window.
void Hotkeys::regrab_all()
{
    // Kept for comparison: when the Num Lock bit moves, the lock variants of every entry change,
    // even where its own code and mask do not.
    unsigned int const num_lock = m_num_lock;
    read_modifier_bits();
    // Must come before the loop, or code_for() would answer with keycodes of the old mapping.
    m_codes.clear();
    for (auto& [combination, entry] : m_entries) {
        if (m_num_lock == num_lock && entry.code != 0 && entry.code == code_for(combination.key)
            && entry.mask == mask_of(combination.modifiers))
            continue;
        ungrab_variants(entry.code, entry.mask);
        m_connection->sync_and_take_error();
        KeyCode code = code_for(combination.key);
        unsigned int mask = mask_of(combination.modifiers);
        // The release may never match the entry under its new code. Left marked as down, the entry
        // would make drain() take the next press for a repeat.
        entry.down = false;
        if (code == 0)
            continue;
        entry.code = code;
        entry.mask = mask;
        (void)grab_variants(code, mask, combination.key);
    }
}

void Hotkeys::drain()
{
    Display* display = m_connection->display();
    // These bits are taken out of a press before it is compared. Control+Shift with Num Lock on
    // Mod2 arrives as 5 | 16 = 21; without 2 | 16 it is 5 again, the entry's mask. The 0xff drops
    // the pointer buttons and the keyboard group, which sit above the eight modifier bits.
    unsigned int const locks = LockMask | m_num_lock;
    // Runs until nothing is left: events Xlib has already read from the socket don't make it
    // readable again, so the watch would not report them.
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            // Xlib's own copy of the mapping has to be refreshed first, because
            // read_modifier_bits() looks up keycodes through it. A change of the pointer mapping
            // needs no new grabs.
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
                regrab_all();
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        bool const pressed = event.type == KeyPress;
        XKeyEvent const& key = event.xkey;
        Listener listener;
        for (auto& [combination, entry] : m_entries) {
            if (entry.code != key.keycode)
                continue;
            // A press matches the modifiers (lock keys aside); a release only
            // the key, as the modifiers may have gone up first.
            if (pressed && (key.state & ~locks & 0xff) != entry.mask)
                continue;
            // Skips repeated presses, and releases of entries that weren't pressed. With Control+K
            // and Control+Shift+K both registered, the release of K thus passes over the one that
            // isn't down.
            if (entry.down == pressed)
                continue;
            entry.down = pressed;
            // A copy, so that the listener survives its own call even if it ungrabs this
            // combination and erases the entry.
            listener = entry.listener;
            break;
        }
        // Called with nothing held: the listener may grab or ungrab.
        if (!listener)
            continue;
        // The observer comes first, so what it records is in place when the listener acts.
        if (pressed && m_press_observer)
            m_press_observer(std::uint32_t(key.time));
        listener(pressed, std::uint32_t(key.time));
    }
    // Drops an error left over from the handling, without a round trip; grab_variants() has
    // already taken those of its own requests.
    m_connection->take_error();
}

} // namespace shell::desktop::x11
