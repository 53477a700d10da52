// A service's commands as a table, in the form of the program's own: each
// command's name, whether it is answered inline on the main thread or moved
// into the task pool, and its body. A service's handle() is its table.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>
#include <shell/service.hpp>

#include "core.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace shell::detail {

enum class Runs {
    Inline,
    Task,
};

// What the bodies of a table share: a handle into the service's state (a
// pointer, a shared pointer, or Stateless). A task takes a copy of it, and
// the App it holds keeps the service alive until the task is done.
struct Stateless { };

// A body takes its arguments from the call and answers through its responder.
template<typename State>
struct ServiceCommand {
    using Body = void (*)(State state, App& app, AdmittedCall const& admitted, Invoke& call);

    std::string_view name;
    Runs runs;
    Body body;
};

// Moves the call into the task pool and runs `body` there; a body that throws
// is answered as one that throws on the main thread.
void spawn_command(App& app, Invoke& call, std::function<void(App&, Invoke&)> body);

// Answers true when the table holds the command (the call is answered inline
// or handed to a task); false leaves the call unanswered, for "not found".
template<typename State>
bool dispatch(std::span<ServiceCommand<State> const> table, std::type_identity_t<State> const& state, App& app,
    AdmittedCall const& admitted, Invoke& call)
{
    auto entry = std::ranges::find(table, admitted.command, &ServiceCommand<State>::name);
    if (entry == table.end())
        return false;
    if (entry->runs == Runs::Inline) {
        entry->body(state, app, admitted, call);
        return true;
    }
    // The command's name is the table's own: the view into the call does not
    // survive its move.
    spawn_command(app, call,
        [body = entry->body, state, moved = AdmittedCall { entry->name, admitted.admitting }](App& app, Invoke& call) {
            body(state, app, moved, call);
        });
    return true;
}

template<typename State, std::size_t N>
bool dispatch(std::array<ServiceCommand<State>, N> const& table, std::type_identity_t<State> const& state, App& app,
    AdmittedCall const& admitted, Invoke& call)
{
    return dispatch(std::span<ServiceCommand<State> const>(table), state, app, admitted, call);
}

// Answers null, or the failure's text.
void answer_done(std::expected<void, std::string> const& done, Invoke& call);

// The commands a service knows by name but does not carry out here.
template<typename State>
void not_supported(State, App&, AdmittedCall const&, Invoke& call)
{
    call.responder.reject(not_supported_text(call.command));
}

} // namespace shell::detail
