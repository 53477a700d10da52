/*
 * Takes links out of the pages and opens them in the default program. A script for the pages
 * catches clicks that ask for a new window and sends the address as an open_url call over a
 * WebSocket to the bridge. handle routes that call to open_url, which checks the arguments, then
 * whether the address is allowed, and then has the app open it. The other two commands in the
 * table answer as not supported.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/authority.hpp>
#include <shell/services/opener.hpp>

#include "command_table.hpp"

namespace shell {

namespace {

// One socket per page, opened at the first such click and kept: closing a
// bridge connection ends the page's event listeners for its label.
constexpr char const* k_link_script = R"js((() => {
  if (location.protocol !== "http:" && location.protocol !== "https:") return;
  const openable = /^(https?|mailto|tel):/i;
  const label = () => {
    const given = new URLSearchParams(location.search).get("label");
    if (given) return given;
    const page = location.pathname.replace(/\/+$/, "").replace(/^.*\//, "").replace(/\.html$/, "");
    return page === "prompt" || page === "minimal-indicator" ? page : "main";
  };
  let socket = null;
  let queued = [];
  let next = 1;
  const send = (url) => {
    const call = JSON.stringify({ id: next++, cmd: "plugin:opener|open_url", args: { url } });
    if (socket && socket.readyState === WebSocket.OPEN) return socket.send(call);
    queued.push(call);
    if (socket && socket.readyState === WebSocket.CONNECTING) return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const token = new URLSearchParams(location.search).get("token") || "";
    socket = new WebSocket(scheme + "//" + location.host + "/__bridge?label=" + encodeURIComponent(label()) +
      "&token=" + encodeURIComponent(token));
    socket.onopen = () => { for (const waiting of queued) socket.send(waiting); queued = []; };
    socket.onclose = () => { socket = null; };
  };
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!openable.test(link.href)) return;
    event.preventDefault();
    send(link.href);
  }, true);
})();)js";

} // namespace

// The script acts on a left click without Alt or Meta, on an http, https, mailto or tel link that
// has target _blank or is clicked with Ctrl or Shift; other clicks stay with the page. Calls made
// before the socket is open wait in queued and go out in order from onopen. After a close, socket
// is null again, so the next such click connects anew. Without a label in the query the last path
// part decides: /prompt.html gives prompt, /settings.html gives main.
std::string OpenerService::page_script() const
{
    return k_link_script;
}

namespace {

using Command = detail::ServiceCommand<detail::Stateless>;
using detail::Runs;

void open_url(detail::Stateless, App& app, AdmittedCall const& admitted, Invoke& call)
{
    auto url = required_arg<std::string>(call, "url");
    if (!url)
        return call.responder.reject(url.error());
    auto with = optional_arg<std::string>(call, "with");
    if (!with)
        return call.responder.reject(with.error());
    // An absent or empty "with" passes: both mean the default program.
    if (*with && !(*with)->empty())
        return call.responder.reject("opening an address with a named program is not supported; it opens in the default program");
    // Has to come before open_uri: the scheme test in the script runs in the page and does not
    // bind a page that sends the call itself.
    if (auto allowed = check_open_url(app.context().authority, admitted.admitting, *url); !allowed)
        return call.responder.reject(allowed.error());
    auto opened = app.open_uri(*url);
    if (!opened)
        return call.responder.reject(opened.error());
    call.responder.resolve(nullptr);
}

constexpr std::array k_commands {
    Command { "open_url", Runs::Inline, open_url },
    Command { "reveal_item_in_dir", Runs::Inline, detail::not_supported },
    Command { "open_path", Runs::Inline, detail::not_supported },
};

} // namespace

bool OpenerService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, detail::Stateless {}, app, admitted, call);
}

} // namespace shell
