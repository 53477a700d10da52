#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/desktop_functions.hpp>
#include <shell/services/clipboard.hpp>

#include "core.hpp"

#include <memory>

namespace shell {

bool ClipboardService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    auto const& command = admitted.command;
    if (command == "write_text") {
        auto text = required_arg<std::string>(call, "text");
        if (!text) {
            call.responder.reject(text.error());
            return true;
        }
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        app.spawn([app, responder, text = std::move(*text)]() mutable {
            auto written = DesktopFunctions(app).write_clipboard_text(std::move(text));
            if (!written)
                return responder->reject(written.error());
            responder->resolve(nullptr);
        });
        return true;
    }
    if (command == "read_text") {
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        app.spawn([app, responder] {
            auto text = DesktopFunctions(app).read_clipboard_text();
            if (!text)
                return responder->reject(text.error());
            responder->resolve(*text ? Json(**text) : Json(nullptr));
        });
        return true;
    }
    if (command == "clear" || command == "read_image" || command == "write_html" || command == "write_image") {
        call.responder.reject(detail::not_supported_text(call.command));
        return true;
    }
    return false;
}

} // namespace shell
