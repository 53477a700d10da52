/*
 * Finds a command by exact name and runs its body, either directly in the call or as a spawned
 * task. invoke_handler feeds the fixed table to dispatch, and both ways end in run_body, which
 * turns an exception into a rejection.
 */
#include "dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

namespace morvantix {

namespace {

// Commands join this table together with their bodies.
constexpr std::array<CommandEntry, 0> k_commands {};

void run_body(CommandEntry const& entry, shell::App& app, shell::Invoke& call)
{
    try {
        entry.body(app, call);
    } catch (std::exception const& error) {
        call.responder.reject(std::string(entry.name) + " failed: " + error.what());
    } catch (...) {
        call.responder.reject(std::string(entry.name) + " failed");
    }
}

} // namespace

std::span<CommandEntry const> command_table()
{
    return k_commands;
}

bool dispatch(std::span<CommandEntry const> table, shell::App& app, shell::Invoke& call)
{
    std::string_view name = call.command;
    // Byte-for-byte equality only: no trimming, case folding or prefixes.
    auto entry = std::ranges::find_if(table, [name](CommandEntry const& e) {
        return e.name.size() == name.size() && e.name == name;
    });
    // An unknown name leaves call untouched, so the caller can still answer it.
    if (entry == table.end())
        return false;
    if (entry->runs == Runs::Inline) {
        run_body(*entry, app, call);
        return true;
    }
    // The task can outlive this function, so it owns the invocation; after a true result the
    // caller's call may be moved from.
    auto moved = std::make_shared<shell::Invoke>(std::move(call));
    app.spawn([entry = *entry, app, moved]() mutable { run_body(entry, app, *moved); });
    return true;
}

bool invoke_handler(shell::App& app, shell::Invoke& call)
{
    return dispatch(command_table(), app, call);
}

} // namespace morvantix
