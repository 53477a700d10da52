// The invocation's state in one room: the window to paste back into, what the last
// capture found, the payload waiting for the prompt page, the gate that lets
// one invocation run at a time, and the notices the prompt window gives once a
// session. Managed state (AppState), registered by the setup routine.
#pragma once

#include "invocation.hpp"
#include "invocation_gate.hpp"

#include <focus/focus.hpp>
#include <shell/guarded.hpp>

#include <optional>
#include <set>
#include <string>

namespace morvantix {

// What one capture found.
struct Capture {
    std::string text;
    bool clipboard_changed { false };
    bool accessibility_ok { false };
    unsigned poll_attempts { 0 };
};

// Told once a session, where the desktop sends no keys for us: the invocation read
// the clipboard the user copied and pastes nothing back.
inline constexpr char const* k_notice_keys_unavailable = "keys-unavailable";

class AppState {
public:
    PreviousWindowInfo previous_window() const;
    // Every invocation replaces the record; a new record is a new paste target.
    void set_previous_window(PreviousWindowInfo info);

    // The last restore found its window gone, or had none to go back to: a
    // paste now would land in whatever has the focus, so none is sent until
    // a restore succeeds again.
    bool paste_target_lost() const;
    void set_paste_target_lost(bool lost);

    // The last capture from another application: an invocation started while the
    // prompt window is in front uses it instead of copying from our own page.
    std::optional<Capture> last_capture() const;
    void set_last_capture(Capture capture);

    // PENDING_PROMPT.
    PendingPrompt& pending_prompt() { return m_pending; }
    InvocationGate& gate() { return m_gate; }

    // The notice for the prompt window, raised at most once a session and
    // taken by the page that shows it.
    void raise_notice_once(std::string notice);
    std::optional<std::string> take_notice();

private:
    // Each part behind its own lock: the window and whether it was lost
    // change together, as do the notice waiting and the ones raised.
    struct PasteTarget {
        PreviousWindowInfo previous;
        bool lost { false };
    };
    struct Notices {
        std::optional<std::string> waiting;
        std::set<std::string> raised;
    };
    shell::Guarded<PasteTarget> m_target;
    shell::Guarded<std::optional<Capture>> m_last_capture;
    shell::Guarded<Notices> m_notices;
    PendingPrompt m_pending;
    InvocationGate m_gate;
};

// Command `take_invocation_notice`, no arguments: the notice raised for the prompt window, once, else null.
void take_invocation_notice(shell::App& app, shell::Invoke& call);

} // namespace morvantix
