/*
 * Serves the clipboard commands from a text held in memory, unless the backend is named "desktop".
 * Starting registers that memory as app state and keeps a handle to it; without the handle,
 * handling declines every call by returning false. A mutex guards the text on both reading and
 * writing.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/services/clipboard.hpp>

#include "core.hpp"

namespace shell {

std::optional<std::string> MemoryClipboard::read_text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void MemoryClipboard::write_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

std::expected<void, std::string> ClipboardService::start(App& app)
{
    if (app.backend_name() == "desktop")
        return {};
    app.manage(std::make_shared<MemoryClipboard>());
    m_memory = app.state<MemoryClipboard>();
    return {};
}

bool ClipboardService::handle(App&, AdmittedCall const& admitted, Invoke& call)
{
    if (!m_memory)
        return false;
    auto const& command = admitted.command;
    if (command == "write_text") {
        auto text = required_arg<std::string>(call, "text");
        if (!text) {
            call.responder.reject(text.error());
            return true;
        }
        m_memory->write_text(std::move(*text));
        call.responder.resolve(nullptr);
        return true;
    }
    if (command == "read_text") {
        auto text = m_memory->read_text();
        // Null means nothing was written yet; a written empty text comes back as "".
        call.responder.resolve(text ? Json(*text) : Json(nullptr));
        return true;
    }
    // Returns true although it rejects: the call has been answered.
    if (command == "clear" || command == "read_image" || command == "write_html" || command == "write_image") {
        call.responder.reject(detail::not_supported_text(call.command));
        return true;
    }
    return false;
}

} // namespace shell
