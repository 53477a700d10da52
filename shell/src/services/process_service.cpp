/*
 * Restarts or ends the program when a page asks. start records the path of the running executable
 * and registers a RestartTarget, which can name another program to start instead. restart replaces
 * the process image in place with execv and passes the launch arguments on, so its call is
 * answered only when that fails. exit checks the code and passes it to the app.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/files.hpp>
#include <shell/services/process.hpp>

#include "command_table.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

std::expected<std::vector<std::string>, std::string> launch_arguments()
{
    auto arguments = read_launch_arguments();
    if (!arguments)
        return std::unexpected(std::string(std::strerror(arguments.error())));
    return *arguments;
}

} // namespace

// Returns only on failure, with the reason, since a successful execv does not come back.
std::string restart_process(std::string const& executable)
{
    auto arguments = launch_arguments();
    if (!arguments)
        return fmt::format("failed to restart: cannot read the launch arguments: {}", arguments.error());
    if (arguments->empty())
        arguments->push_back(executable);
    // These pointers lead into the strings of arguments, so that vector must not change from here
    // on; execv needs the closing null.
    std::vector<char*> argv;
    for (auto& argument : *arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // execv discards what stdio still holds in its buffers, so they are written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(executable.c_str(), argv.data());
    return fmt::format("failed to restart {}: {}", executable, std::strerror(errno));
}

std::expected<void, std::string> ProcessService::start(App& app)
{
    app.manage(std::make_shared<RestartTarget>());
    // After an update has replaced the file, /proc/self/exe names the old,
    // deleted one; the path read now names the new program.
    m_executable = read_executable_path().value_or("/proc/self/exe");
    return {};
}

namespace {

// The bodies share the path of the running program, read at start.
using Command = detail::ServiceCommand<std::string const*>;
using detail::Runs;

void restart(std::string const* executable, App& app, AdmittedCall const&, Invoke& call)
{
    auto target = app.state<RestartTarget>();
    // A path set in RestartTarget wins over the one read at start.
    auto installed = target ? target->get() : std::nullopt;
    // The new program starts without our clipboard, as after an exit.
    app.core()->backend().hand_off_clipboard();
    call.responder.reject(restart_process(installed.value_or(*executable)));
}

void exit_process(std::string const*, App& app, AdmittedCall const&, Invoke& call)
{
    // Read as 64 bits so that a code out of range reaches the test below: 2147483648 is refused
    // with its value in the message instead of being cut to an int.
    auto code = required_arg<std::int64_t>(call, "code");
    if (!code)
        return call.responder.reject(code.error());
    if (*code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max())
        return call.responder.reject(invalid_args_text("exit", "code", fmt::format("invalid value: integer `{}`, expected i32", *code)));
    app.exit(int(*code));
}

constexpr std::array k_commands {
    Command { "restart", Runs::Inline, restart },
    Command { "exit", Runs::Inline, exit_process },
};

} // namespace

bool ProcessService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, &m_executable, app, admitted, call);
}

} // namespace shell
