/*
 * Chooses the keys and the selection for copying and pasting by looking a window's names up in a
 * table of terminals. A window found there gets one of two terminal sets, and any other window
 * gets Control+C and Control+V. Failing to learn the names is no error: it ends in that same
 * default.
 */
#include "chords.hpp"

#include <shell/text.hpp>

#include <algorithm>
#include <array>

namespace morvantix {

namespace {

// The two kinds differ in both keys and selection, so a terminal listed under the wrong kind is
// sent the wrong chord and has its text read from the wrong place.
enum class Terminal {
    WithCopyKey,    // Control+Shift+C and Control+Shift+V
    WithoutCopyKey, // the primary selection, and Shift+Insert
};

struct KnownTerminal {
    std::string_view name; // an instance or class name, in lower case
    Terminal kind;
};

// The terminals: every name that their windows carry as instance or class.
constexpr std::array k_terminals {
    KnownTerminal { "xterm", Terminal::WithoutCopyKey },
    KnownTerminal { "uxterm", Terminal::WithoutCopyKey },
    KnownTerminal { "urxvt", Terminal::WithoutCopyKey },
    KnownTerminal { "rxvt", Terminal::WithoutCopyKey },
    KnownTerminal { "rxvt-unicode", Terminal::WithoutCopyKey },
    KnownTerminal { "gnome-terminal", Terminal::WithCopyKey },
    KnownTerminal { "gnome-terminal-server", Terminal::WithCopyKey },
    KnownTerminal { "org.gnome.terminal", Terminal::WithCopyKey },
    KnownTerminal { "org.gnome.console", Terminal::WithCopyKey },
    KnownTerminal { "kgx", Terminal::WithCopyKey },
    KnownTerminal { "org.gnome.ptyxis", Terminal::WithCopyKey },
    KnownTerminal { "ptyxis", Terminal::WithCopyKey },
    KnownTerminal { "konsole", Terminal::WithCopyKey },
    KnownTerminal { "org.kde.konsole", Terminal::WithCopyKey },
    KnownTerminal { "yakuake", Terminal::WithCopyKey },
    KnownTerminal { "xfce4-terminal", Terminal::WithCopyKey },
    KnownTerminal { "mate-terminal", Terminal::WithCopyKey },
    KnownTerminal { "lxterminal", Terminal::WithCopyKey },
    KnownTerminal { "qterminal", Terminal::WithCopyKey },
    KnownTerminal { "terminator", Terminal::WithCopyKey },
    KnownTerminal { "tilix", Terminal::WithCopyKey },
    KnownTerminal { "com.gexperts.tilix", Terminal::WithCopyKey },
    KnownTerminal { "guake", Terminal::WithCopyKey },
    KnownTerminal { "tilda", Terminal::WithCopyKey },
    KnownTerminal { "sakura", Terminal::WithCopyKey },
    KnownTerminal { "terminology", Terminal::WithCopyKey },
    KnownTerminal { "roxterm", Terminal::WithCopyKey },
    KnownTerminal { "termite", Terminal::WithCopyKey },
    KnownTerminal { "deepin-terminal", Terminal::WithCopyKey },
    KnownTerminal { "io.elementary.terminal", Terminal::WithCopyKey },
    KnownTerminal { "cool-retro-term", Terminal::WithCopyKey },
    KnownTerminal { "alacritty", Terminal::WithCopyKey },
    KnownTerminal { "kitty", Terminal::WithCopyKey },
    KnownTerminal { "wezterm", Terminal::WithCopyKey },
    KnownTerminal { "org.wezfurlong.wezterm", Terminal::WithCopyKey },
    KnownTerminal { "ghostty", Terminal::WithCopyKey },
    KnownTerminal { "com.mitchellh.ghostty", Terminal::WithCopyKey },
    KnownTerminal { "contour", Terminal::WithCopyKey },
    KnownTerminal { "rio", Terminal::WithCopyKey },
    KnownTerminal { "st", Terminal::WithCopyKey },
    KnownTerminal { "st-256color", Terminal::WithCopyKey },
    KnownTerminal { "stterm", Terminal::WithCopyKey },
    KnownTerminal { "foot", Terminal::WithCopyKey },
    KnownTerminal { "footclient", Terminal::WithCopyKey },
};

// The window's names are tried in the order given, and the first one in the table decides. Whole
// names are compared, ignoring case: `XTerm` matches `xterm`, but the short entry `st` does not
// match inside longer names. No match means an ordinary program.
std::optional<Terminal> terminal_of(std::span<std::string const> class_names)
{
    for (auto const& name : class_names) {
        auto known = std::ranges::find_if(k_terminals, [&](KnownTerminal const& terminal) {
            return shell::text::equals_ignoring_case(name, terminal.name);
        });
        if (known != k_terminals.end())
            return known->kind;
    }
    return std::nullopt;
}

// The letters stay in lower case even where Shift is held, because Shift is listed as a modifier
// of its own. The last field is only the text for the log, so it has to be kept in step with the
// keys by hand.
Chord const k_copy { { Modifier::Control }, U'c', "CTRL+C" };
Chord const k_paste { { Modifier::Control }, U'v', "CTRL+V" };
Chord const k_terminal_copy { { Modifier::Control, Modifier::Shift }, U'c', "CTRL+SHIFT+C" };
Chord const k_terminal_paste { { Modifier::Control, Modifier::Shift }, U'v', "CTRL+SHIFT+V" };
Chord const k_insert_paste { { Modifier::Shift }, NamedKey::Insert, "SHIFT+INSERT" };

} // namespace

// For example, the names `konsole` and `Konsole` give Control+Shift+C and Control+Shift+V on the
// clipboard, while `xterm` and `XTerm` give no copy chord and Shift+Insert on the primary
// selection.
Chords chords_for(std::span<std::string const> class_names)
{
    auto const terminal = terminal_of(class_names);
    if (!terminal)
        return Chords { k_copy, Selection::Clipboard, k_paste, Selection::Clipboard };
    if (*terminal == Terminal::WithCopyKey)
        return Chords { k_terminal_copy, Selection::Clipboard, k_terminal_paste, Selection::Clipboard };
    // With no copy chord the caller must type nothing and read the primary selection, which a
    // terminal of this kind fills when text is selected.
    return Chords { std::nullopt, Selection::Primary, k_insert_paste, Selection::Primary };
}

// With no window, or when its names cannot be found, `names` stays empty. The search then has
// nothing to compare, and the ordinary chords come out.
Chords chords_for_window(shell::DesktopFunctions const& desktop, std::optional<std::int64_t> window)
{
    std::vector<std::string> names;
    if (window) {
        if (auto found = desktop.window_class(*window))
            names = std::move(*found);
    }
    return chords_for(names);
}

} // namespace morvantix
