// What the web-process extension and the host agree on: the names of the page
// channel's messages, the function placed in our top frames, the size limit of
// a call, and which addresses are pages of the embedded set.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::desktop::page_channel {

// The extension's file, and the folder it is looked for in: beside the
// executable in the build tree, under lib/morvantix when installed.
inline constexpr char const* extension_folder = "web-extensions";
inline constexpr char const* installed_extension_folder = "../lib/morvantix/web-extensions";
inline constexpr char const* extension_file = "libmorvantix-web-extension.so";

// Web process to view: a call's JSON text as bytes ("ay"); answered with the
// reply's JSON text ("s").
inline constexpr char const* call_message = "morvantix-call";
// Web process to view, unanswered: a child frame's navigation to one of our
// pages was refused; the parameter is the address ("s").
inline constexpr char const* refused_frame_message = "morvantix-refused-frame";

// View to web process, unanswered: one message of the core (an event, a
// channel message) as JSON text bytes ("ay"), handed to the page's
// `__MORVANTIX_IPC__.push` in the top frame of one of our pages.
inline constexpr char const* push_message = "morvantix-push";

// View to web process: whether the page is ready to be shown. Answered once
// the page's mount point holds something and its document element is not
// marked aria-busy="true" (and its fonts have loaded), or after a limit, with the
// page's background as "r,g,b,a" (0–255), or "" when it has none or the page
// could not tell ("s").
inline constexpr char const* first_frame_message = "morvantix-first-frame";

// View to web process, once the window is shown: answered ("s", empty) after
// the page has painted a frame while visible, or after a limit.
inline constexpr char const* first_paint_message = "morvantix-first-paint";

// Web process to view, unanswered: the outline the page gives its window, the
// box of its element marked data-window-shape as "x,y,width,height,radius"
// (CSS pixels, whole numbers), or "" when it has none ("s"). Sent from the
// first paint on, whenever it changes; the function sending it lives only in
// the script world of the two questions above.
inline constexpr char const* shape_message = "morvantix-shape";
inline constexpr char const* shape_function = "__MORVANTIX_SHAPE__";

// `__MORVANTIX_CALL__(text, done)`: only the top frame of an embedded page has
// it. `done(reply, null)` or `done(null, error)` is called exactly once.
inline constexpr char const* call_function = "__MORVANTIX_CALL__";

inline constexpr std::size_t max_call_size = std::size_t(64) << 20;
inline constexpr char const* too_large_text = "call too large";

// Whether a URI names a page of the embedded set: exactly app://localhost,
// no user, no port. Only the scheme and the authority are read: the path is
// the resolver's, which answers every path, escapes GLib would refuse included.
inline bool is_embedded(char const* uri)
{
    if (!uri)
        return false;
    std::string_view const text(uri);
    auto const authority = text.find("://");
    auto const path = authority == std::string_view::npos ? authority : text.find_first_of("/?#", authority + 3);
    std::string const origin(text.substr(0, path));
    GUri* parsed = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    bool const embedded = g_strcmp0(g_uri_get_scheme(parsed), "app") == 0
        && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && !g_uri_get_userinfo(parsed)
        && g_uri_get_port(parsed) == -1;
    g_uri_unref(parsed);
    return embedded;
}

} // namespace shell::desktop::page_channel
