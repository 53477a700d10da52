/*
 * Keeps what one invocation leaves for later steps, namely the previous window, the lost paste
 * target, the last capture and a notice for the page, behind a single mutex. Readers get copies,
 * so they hold no lock while using them.
 */
#include "road_state.hpp"

#include <debug_logger/debug_logger.hpp>

namespace morvantix {

PreviousWindowInfo AppState::previous_window() const
{
    std::lock_guard lock(m_mutex);
    return m_previous;
}

void AppState::set_previous_window(PreviousWindowInfo info)
{
    std::lock_guard lock(m_mutex);
    m_previous = info;
    // Cleared under the same lock, so no reader pairs the new window with the old flag.
    m_paste_target_lost = false;
}

bool AppState::paste_target_lost() const
{
    std::lock_guard lock(m_mutex);
    return m_paste_target_lost;
}

void AppState::set_paste_target_lost(bool lost)
{
    std::lock_guard lock(m_mutex);
    m_paste_target_lost = lost;
}

std::optional<Capture> AppState::last_capture() const
{
    std::lock_guard lock(m_mutex);
    return m_last_capture;
}

void AppState::set_last_capture(Capture capture)
{
    std::lock_guard lock(m_mutex);
    m_last_capture = std::move(capture);
}

void AppState::raise_notice_once(std::string notice)
{
    std::lock_guard lock(m_mutex);
    // A text raised before is dropped, even if it was taken since.
    if (!m_notices_raised.insert(notice).second)
        return;
    debug_log("PAYLOAD", "Notice for the prompt window: " + notice);
    // Replaces a different notice still waiting.
    m_notice = std::move(notice);
}

std::optional<std::string> AppState::take_notice()
{
    std::lock_guard lock(m_mutex);
    // Taking empties the slot, so a second call answers nothing.
    return std::exchange(m_notice, std::nullopt);
}

void take_road_notice(shell::App& app, shell::Invoke& call)
{
    auto state = app.state<AppState>();
    auto notice = state ? state->take_notice() : std::nullopt;
    call.responder.resolve(notice ? shell::Json(*notice) : shell::Json(nullptr));
}

} // namespace morvantix
