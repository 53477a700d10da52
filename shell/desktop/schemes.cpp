// The two custom schemes: app:// serves the embedded set, ipc:// carries
// command calls from our pages to the host and their replies back.
#include "desktop_backend.hpp"

#include <shell/envelope.hpp>

#include <cstring>
#include <optional>
#include <utility>

namespace shell::desktop {

namespace {

constexpr char const* page_origin = "app://localhost";
constexpr std::size_t max_call_size = 64u << 20;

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

// The request path as the embedded set names it: escapes decoded, "/" kept literal.
std::optional<std::string> request_path(WebKitURISchemeRequest* request)
{
    char const* raw = webkit_uri_scheme_request_get_path(request);
    if (!raw || !*raw)
        return std::string("/");
    char* decoded = g_uri_unescape_string(raw, "/");
    if (!decoded)
        return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    return path;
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
    auto path = request_path(request);
    if (!host || !path) {
        finish_with_error(request, "not found");
        return;
    }
    PageResponse page = host->serve(*path);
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

std::vector<Header> cors_headers()
{
    return { { "Access-Control-Allow-Origin", page_origin }, { "Access-Control-Allow-Methods", "POST" },
        { "Access-Control-Allow-Headers", "Content-Type" } };
}

std::string reply_body(Json const& id, Reply const& reply)
{
    return dump_json(reply_envelope(id, reply));
}

void finish_reply(WebKitURISchemeRequest* request, guint status, Json const& id, Reply const& reply)
{
    finish(request, status, "application/json", reply_body(id, reply), cors_headers());
}

struct Refusal {
    guint status;
    Json id;
    std::string text;
};

std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request)
{
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return std::string();
    std::string body;
    char chunk[16384];
    GError* error = nullptr;
    for (;;) {
        gssize const count = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
        if (count <= 0)
            break;
        body.append(chunk, std::size_t(count));
        if (body.size() > max_call_size)
            break;
    }
    g_object_unref(stream);
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    if (body.size() > max_call_size)
        return std::unexpected(std::string("call too large"));
    return body;
}

// Holds the request until the responder fires; the answer is always finished on the main thread.
struct PendingCall {
    PendingCall(WebKitURISchemeRequest* pending, Json call_id)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(pending)))
        , id(std::move(call_id))
    {
    }
    ~PendingCall() { g_object_unref(request); }
    PendingCall(PendingCall const&) = delete;
    PendingCall& operator=(PendingCall const&) = delete;

    WebKitURISchemeRequest* request;
    Json id;
};

Responder::Sink reply_sink(std::shared_ptr<MainQueue> queue, std::shared_ptr<PendingCall> pending)
{
    return [queue = std::move(queue), pending = std::move(pending)](Reply reply) {
        auto answer = [pending, reply = std::move(reply)] {
            guarded_void("ipc reply", [&] { finish_reply(pending->request, 200, pending->id, reply); });
        };
        if (queue->is_main_thread()) {
            answer();
            return;
        }
        queue->post(std::move(answer));
    };
}

std::expected<Invoke, Refusal> admit_call(DesktopBackend& backend, WebKitURISchemeRequest* request)
{
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
        return std::unexpected(Refusal { 405, nullptr, "ipc accepts POST only" });
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowRecord* record = view ? backend.find_by_view(view) : nullptr;
    if (!record || !backend.host())
        return std::unexpected(Refusal { 403, nullptr, "no window for this web view" });
    auto body = read_body(request);
    if (!body)
        return std::unexpected(Refusal { 400, nullptr, body.error() });
    auto call = parse_call_envelope(*body);
    if (!call)
        return std::unexpected(Refusal { 400, call.error().id, call.error().text });
    Json id = call->id;

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    char const* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    char const* page = webkit_web_view_get_uri(view);
    // Local only for our own page in the top frame's origin; the authority refuses the rest.
    bool const local = g_strcmp0(origin, page_origin) == 0 && classify_uri(page) == UriKind::Embedded;

    Invoke invoke;
    invoke.command = std::move(call->command);
    invoke.payload = std::move(call->payload);
    invoke.duplicate_keys = std::move(call->duplicate_keys);
    invoke.window_label = record->label;
    invoke.webview_label = record->label;
    invoke.origin = PageOrigin { local ? OriginKind::Local : OriginKind::Remote, page ? page : "" };
    invoke.responder = Responder(reply_sink(backend.queue(), std::make_shared<PendingCall>(request, id)));
    return invoke;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& backend = *static_cast<DesktopBackend*>(data);
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
        finish(request, 204, "text/plain", "", cors_headers());
        return;
    }
    auto admitted = guarded("ipc:// request",
        std::expected<Invoke, Refusal>(std::unexpected(Refusal { 500, nullptr, "internal error" })),
        [&] { return admit_call(backend, request); });
    if (!admitted) {
        Refusal const& refusal = admitted.error();
        guarded_void("ipc refusal",
            [&] { finish_reply(request, refusal.status, refusal.id, Reply { false, Json(refusal.text) }); });
        return;
    }
    // From here the responder owns the answer: even a throwing handler answers through it.
    guarded_void("command call", [&] { backend.host()->handle_invoke(std::move(*admitted)); });
}

} // namespace

void register_schemes(WebKitWebContext* context, DesktopBackend& backend)
{
    webkit_web_context_register_uri_scheme(context, "app", on_app_request, &backend, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, &backend, nullptr);
}

} // namespace shell::desktop
