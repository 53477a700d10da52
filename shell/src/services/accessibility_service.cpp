#include <shell/services/accessibility.hpp>

#include <algorithm>
#include <array>

namespace shell {

namespace {

constexpr std::array<std::string_view, 6> k_kinds { "accessibility", "camera", "full_disk_access", "input_monitoring",
    "microphone", "screen_recording" };

bool is_permission_command(std::string_view command)
{
    for (std::string_view prefix : { "check_", "request_" }) {
        if (!command.starts_with(prefix) || !command.ends_with("_permission"))
            continue;
        auto kind = command.substr(prefix.size(), command.size() - prefix.size() - std::string_view("_permission").size());
        if (std::ranges::find(k_kinds, kind) != k_kinds.end())
            return true;
    }
    return false;
}

} // namespace

bool AccessibilityService::handle(App&, AdmittedCall const& admitted, Invoke& call)
{
    if (!is_permission_command(admitted.command))
        return false;
    call.responder.resolve(true);
    return true;
}

} // namespace shell
