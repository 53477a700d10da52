/*
 * Reads and writes the clipboard's text for the commands, through DesktopFunctions. These two
 * commands run as tasks; the other four are known names that are rejected at once as not
 * supported, while a name outside the table makes handle() return false.
 */
#include "command_table.hpp"

#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/desktop_functions.hpp>
#include <shell/services/clipboard.hpp>

namespace shell {

namespace {

using Command = detail::ServiceCommand<detail::Stateless>;
using detail::Runs;

void write_text(detail::Stateless, App& app, AdmittedCall const&, Invoke& call)
{
    // A missing or mistyped argument is rejected before the clipboard is touched.
    auto text = required_arg<std::string>(call, "text");
    if (!text)
        return call.responder.reject(text.error());
    auto written = DesktopFunctions(app).write_clipboard_text(std::move(*text));
    if (!written)
        return call.responder.reject(written.error());
    call.responder.resolve(nullptr);
}

void read_text(detail::Stateless, App& app, AdmittedCall const&, Invoke& call)
{
    auto text = DesktopFunctions(app).read_clipboard_text();
    if (!text)
        return call.responder.reject(text.error());
    // A read can succeed and find no text. That is answered with null, which keeps it apart from
    // an empty string and from a failed read.
    call.responder.resolve(*text ? Json(**text) : Json(nullptr));
}

// The clipboard is reached through the main thread, which a task waits for.
constexpr std::array k_commands {
    Command { "write_text", Runs::Task, write_text },
    Command { "read_text", Runs::Task, read_text },
    Command { "clear", Runs::Inline, detail::not_supported },
    Command { "read_image", Runs::Inline, detail::not_supported },
    Command { "write_html", Runs::Inline, detail::not_supported },
    Command { "write_image", Runs::Inline, detail::not_supported },
};

} // namespace

bool ClipboardService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, detail::Stateless {}, app, admitted, call);
}

} // namespace shell
