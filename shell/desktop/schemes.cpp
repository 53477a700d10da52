// The custom scheme app:// serves the embedded set. Calls do not travel on a
// scheme: a scheme request cannot tell which frame made it (page_channel.cpp).
#include "desktop_backend.hpp"

#include <utility>

namespace shell::desktop {

namespace {

using Header = std::pair<char const*, std::string>;

void finish(WebKitURISchemeRequest* request, guint status, char const* content_type, std::string const& body,
    std::vector<Header> const& headers)
{
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type is also a header, or the page's Response would show none.
    soup_message_headers_replace(soup_headers, "Content-Type", content_type);
    for (auto const& [name, value] : headers)
        soup_message_headers_append(soup_headers, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, char const* text)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The request path as the page sent it: WebKit leaves its escapes in and the
// query off. The host's resolver decodes it, once, and answers every path.
std::string request_path(WebKitURISchemeRequest* request)
{
    char const* raw = webkit_uri_scheme_request_get_path(request);
    if (!raw || !*raw)
        return std::string("/");
    return std::string(raw);
}

void serve_page(DesktopBackend& backend, WebKitURISchemeRequest* request)
{
    if (classify_uri(webkit_uri_scheme_request_get_uri(request)) != UriKind::Embedded) {
        finish_with_error(request, "not found");
        return;
    }
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "GET") != 0) {
        finish(request, 405, "text/plain", "method not allowed", {});
        return;
    }
    platform::Host* host = backend.host();
    if (!host) {
        finish_with_error(request, "not found");
        return;
    }
    PageResponse page = host->serve(request_path(request));
    std::vector<Header> headers;
    if (page.content_security_policy)
        headers.emplace_back("Content-Security-Policy", *page.content_security_policy);
    finish(request, 200, page.content_type.c_str(), page.body, headers);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data)
{
    try {
        serve_page(*static_cast<DesktopBackend*>(data), request);
    } catch (...) {
        report_exception("app:// request");
        finish_with_error(request, "internal error");
    }
}

} // namespace

void register_schemes(WebKitWebContext* context, DesktopBackend& backend)
{
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, &backend, nullptr);
}

} // namespace shell::desktop
