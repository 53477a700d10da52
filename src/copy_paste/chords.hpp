// How text is copied out of a window and pasted into it, by the program the
// window belongs to. Most programs take Control+C and Control+V; a terminal
// would read Control+C as an interrupt for the program running in it, so it
// gets its own keys, and one without a copy key gives its selection through
// the primary selection and pastes it with Shift+Insert. The terminals are
// known by the names their windows carry (one list, in chords.cpp).
#pragma once

#include <shell/desktop_functions.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvantix {

using Modifier = shell::InputSimulator::Modifier;
using NamedKey = shell::InputSimulator::Key;

// Modifiers held, in this order, while one key is clicked.
struct Chord {
    std::vector<Modifier> modifiers;
    std::variant<char32_t, NamedKey> key;
    std::string_view name; // "CTRL+C", as the log names it

    bool operator==(Chord const&) const = default;
};

enum class Selection {
    Clipboard,
    Primary,
};

struct Chords {
    // None: nothing is typed; the selection is read from `copy_from`.
    std::optional<Chord> copy;
    Selection copy_from { Selection::Clipboard };
    Chord paste;
    // Primary: the answer is put on the primary selection before the paste.
    Selection paste_from { Selection::Clipboard };

    bool operator==(Chords const&) const = default;
};

// By the names a window's program gives it (either of them, in any case).
Chords chords_for(std::span<std::string const> class_names);

// For a window on the desktop; the usual chords when it has no names.
Chords chords_for_window(shell::DesktopFunctions const& desktop, std::optional<std::int64_t> window);

} // namespace morvantix
