/*
 * Turns a JSON body into one simulated shortcut event and answers exactly once on each path. The
 * body is checked before the host, so a malformed request gets 400 even when the host is null.
 */
#include "shortcut_route.hpp"

#include <shell/services/global_shortcut.hpp>

#include <string>

namespace shell::headless {

namespace {

ControlResponse bad_body()
{
    return ControlResponse { 400, Json { { "error", "expected {\"accelerator\": string, \"state\": \"pressed\" | \"released\"}" } } };
}

} // namespace

void shortcut_event(platform::Host* host, ControlRequest const& request, ControlReply const& reply)
{
    auto const& body = request.body;
    // The order matters: the object test precedes the lookups, and contains() precedes each []
    // because the const body cannot gain a missing key.
    if (!body.is_object() || !body.contains("accelerator") || !body["accelerator"].is_string() || !body.contains("state")
        || !body["state"].is_string())
        return reply(bad_body());
    auto state_text = body["state"].get<std::string>();
    if (state_text != "pressed" && state_text != "released")
        return reply(bad_body());
    auto state = state_text == "pressed" ? ShortcutState::Pressed : ShortcutState::Released;
    if (!host)
        return reply(ControlResponse { 503, Json { { "error", "the program is not running" } } });
    auto delivered = simulate_global_shortcut(*host, body["accelerator"].get<std::string>(), state);
    // Only an error becomes 404; a false result is still a success and goes out as 200.
    if (!delivered)
        return reply(ControlResponse { 404, Json { { "error", delivered.error() } } });
    reply(ControlResponse { 200, Json { { "delivered", *delivered } } });
}

} // namespace shell::headless
