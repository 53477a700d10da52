/*
 * Gives locked access to what invocations share: the paste target, the last capture and the
 * notices for the prompt window. Each accessor does its work in one Guarded call, so fields kept
 * together are read and changed together.
 */
#include "invocation_state.hpp"

#include <debug_logger/debug_logger.hpp>

#include <utility>

namespace morvantix {

PreviousWindowInfo AppState::previous_window() const
{
    return m_target.with([](PasteTarget const& target) { return target.previous; });
}

void AppState::set_previous_window(PreviousWindowInfo info)
{
    // Replacing the whole record clears the lost flag along with the old window, under one lock.
    m_target.set(PasteTarget { info, false });
}

bool AppState::paste_target_lost() const
{
    return m_target.with([](PasteTarget const& target) { return target.lost; });
}

void AppState::set_paste_target_lost(bool lost)
{
    m_target.with([&](PasteTarget& target) { target.lost = lost; });
}

std::optional<Capture> AppState::last_capture() const
{
    return m_last_capture.get();
}

void AppState::set_last_capture(Capture capture)
{
    m_last_capture.set(std::move(capture));
}

void AppState::raise_notice_once(std::string notice)
{
    // Decided under the lock, logged after it: the debug log takes locks of its own.
    bool const raised = m_notices.with([&](Notices& notices) {
        // The set remembers every notice raised, so a repeat stops here even after the page has
        // taken the first.
        if (!notices.raised.insert(notice).second)
            return false;
        notices.waiting = notice;
        return true;
    });
    if (raised)
        debug_log("PAYLOAD", "Notice for the prompt window: " + notice);
}

std::optional<std::string> AppState::take_notice()
{
    // Only the waiting text is cleared; the raised set stays.
    return m_notices.with([](Notices& notices) { return std::exchange(notices.waiting, std::nullopt); });
}

void take_invocation_notice(shell::App& app, shell::Invoke& call)
{
    auto state = app.state<AppState>();
    auto notice = state ? state->take_notice() : std::nullopt;
    call.responder.resolve(notice ? shell::Json(*notice) : shell::Json(nullptr));
}

} // namespace morvantix
