/*
 * Hands a call to a pool task, where a standard exception from the body becomes a rejection, and
 * answers commands that have no result value.
 */
#include "command_table.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace shell::detail {

void spawn_command(App& app, Invoke& call, std::function<void(App&, Invoke&)> body)
{
    // The caller's call is moved from after this. Sharing it keeps the task's lambda copyable.
    auto moved = std::make_shared<Invoke>(std::move(call));
    app.spawn([app, moved, body = std::move(body)]() mutable {
        try {
            body(app, *moved);
        } catch (std::exception const& error) {
            moved->responder.reject(fmt::format("command {} failed: {}", moved->command, error.what()));
        }
    });
}

void answer_done(std::expected<void, std::string> const& done, Invoke& call)
{
    if (!done)
        return call.responder.reject(done.error());
    call.responder.resolve(nullptr);
}

} // namespace shell::detail
