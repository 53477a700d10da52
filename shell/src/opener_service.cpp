/*
 * Opens a URL in answer to a command, and turns down the related commands it does not support. For
 * open_url the arguments and the address are checked in turn, and the first failure rejects the
 * call before anything is opened. handle returns true once it has answered, rejections included,
 * and false for a command it does not know, leaving the responder untouched.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/authority.hpp>
#include <shell/services/opener.hpp>

#include "core.hpp"

namespace shell {

bool OpenerService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    if (admitted.command == "reveal_item_in_dir" || admitted.command == "open_path") {
        call.responder.reject(detail::not_supported_text(call.command));
        return true;
    }
    if (admitted.command != "open_url")
        return false;
    auto url = required_arg<std::string>(call, "url");
    if (!url) {
        call.responder.reject(url.error());
        return true;
    }
    auto with = optional_arg<std::string>(call, "with");
    if (!with) {
        call.responder.reject(with.error());
        return true;
    }
    // An empty name counts as none given.
    if (*with && !(*with)->empty()) {
        call.responder.reject("opening an address with a named program is not supported; it opens in the default program");
        return true;
    }
    if (auto allowed = check_open_url(app.context().authority, admitted.admitting, *url); !allowed) {
        call.responder.reject(allowed.error());
        return true;
    }
    auto opened = app.open_uri(*url);
    if (!opened) {
        call.responder.reject(opened.error());
        return true;
    }
    call.responder.resolve(nullptr);
    return true;
}

} // namespace shell
