#include "language_command.hpp"

#include <i18n/i18n.hpp>
#include <shell/args.hpp>
#include <tray/tray.hpp>

#include <string>

namespace morvantix {

void set_i18n_language(shell::App& app, shell::Invoke& call)
{
    auto language = shell::required_arg<std::string>(call, "language");
    if (!language)
        return call.responder.reject(language.error());
    set_current_language(*language);
    // The pages switch to the code exactly as they sent it.
    app.emit("language-changed", *language);
    // The tray keeps its current prompts and takes the new labels.
    auto rebuilt = refresh_tray_menu(app);
    if (!rebuilt)
        return call.responder.reject(rebuilt.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
