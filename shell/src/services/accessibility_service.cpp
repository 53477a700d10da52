/*
 * Answers twelve permission commands, a check and a request for each of six permissions, with true
 * through one shared body. handle() only looks the name up in the table; a name that is not there
 * returns false and leaves the call unanswered. Nothing is read or stored, so the body takes a
 * Stateless handle and runs inline.
 */
#include "command_table.hpp"

#include <shell/services/accessibility.hpp>

namespace shell {

namespace {

using Command = detail::ServiceCommand<detail::Stateless>;
using detail::Runs;

// This platform asks for none of these permissions: each is held.
void granted(detail::Stateless, App&, AdmittedCall const&, Invoke& call)
{
    call.responder.resolve(true);
}

// Names are matched whole and by exact case, so a new permission needs both of its entries here.
constexpr std::array k_commands {
    Command { "check_accessibility_permission", Runs::Inline, granted },
    Command { "request_accessibility_permission", Runs::Inline, granted },
    Command { "check_camera_permission", Runs::Inline, granted },
    Command { "request_camera_permission", Runs::Inline, granted },
    Command { "check_full_disk_access_permission", Runs::Inline, granted },
    Command { "request_full_disk_access_permission", Runs::Inline, granted },
    Command { "check_input_monitoring_permission", Runs::Inline, granted },
    Command { "request_input_monitoring_permission", Runs::Inline, granted },
    Command { "check_microphone_permission", Runs::Inline, granted },
    Command { "request_microphone_permission", Runs::Inline, granted },
    Command { "check_screen_recording_permission", Runs::Inline, granted },
    Command { "request_screen_recording_permission", Runs::Inline, granted },
};

} // namespace

bool AccessibilityService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, detail::Stateless {}, app, admitted, call);
}

} // namespace shell
