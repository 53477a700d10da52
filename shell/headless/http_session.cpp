/*
 * Serves one TCP connection: answers pages, scripts and control calls, and hands a WebSocket
 * upgrade over to a WsSession. It runs as a loop of callbacks: process() asks the reader for a
 * request and reads more while it is incomplete, handle() picks the route, respond() writes the
 * answer, and then expect_request() starts over or drain() winds the connection down. One request
 * is dealt with at a time. Control handlers go out through post_main and their answers come back
 * through post_io; the callbacks and the pending reply hold the session by shared pointer, which
 * keeps it alive meanwhile.
 */
#include "http_session.hpp"

#include "encoding.hpp"
#include "window_records.hpp"
#include "ws_session.hpp"
#include <shell/envelope.hpp>
#include <shell/text.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace shell::headless {

using asio::ip::tcp;

namespace {

constexpr std::string_view k_bridge_path = "/__bridge";
constexpr std::string_view k_control_path = "/__control";
constexpr std::string_view k_page_scripts_path = "/__shell/page-scripts.js";
// The src has to equal k_page_scripts_path, the path handle() answers with the scripts.
constexpr std::string_view k_page_scripts_tag = "<script src=\"/__shell/page-scripts.js\"></script>";

// After an answer that ends the connection, this much more is read and dropped
// so the peer sees the answer rather than a reset.
constexpr std::size_t k_drain_limit = 1u << 20;

// A line break inside a value would end the header line, so each CR or LF becomes a space:
// "text/html\r\nX: 1" goes out as one value with two spaces in the middle.
std::string sanitize_header_value(std::string value)
{
    for (auto& c : value) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return value;
}

// Where the page-scripts tag goes: just inside <head>, else inside <html>,
// else after the doctype (before it would put the page in quirks mode).
std::size_t page_scripts_position(std::string_view html)
{
    auto open_tag_end = [&](std::string_view name) -> std::size_t {
        // The bound leaves room for the character after the name, which tells <head> from
        // <header>. For "<head>" at 0, after is html[5], the '>' itself, and the result is 6, the
        // first byte inside the element.
        for (std::size_t at = 0; at + name.size() + 1 < html.size(); ++at) {
            if (html[at] != '<')
                continue;
            if (!text::equals_ignoring_case(html.substr(at + 1, name.size()), name))
                continue;
            char const after = html[at + 1 + name.size()];
            if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
                continue;
            // The tag ends at the first '>' outside a quoted attribute value.
            char quote = 0;
            for (std::size_t end = at + 1 + name.size(); end < html.size(); ++end) {
                char const c = html[end];
                if (quote)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    return end + 1;
            }
            return std::string_view::npos;
        }
        return std::string_view::npos;
    };
    if (auto head = open_tag_end("head"); head != std::string_view::npos)
        return head;
    if (auto root = open_tag_end("html"); root != std::string_view::npos)
        return root;
    if (text::starts_with_ignoring_case(html, "<!doctype")) {
        auto close = html.find('>');
        return close == std::string_view::npos ? 0 : close + 1;
    }
    return 0;
}

std::string const& page_scripts(BridgeState const& state)
{
    static std::string const none;
    return state.links.page_scripts ? *state.links.page_scripts : none;
}

bool is_html(std::string_view content_type)
{
    return text::starts_with_ignoring_case(content_type, "text/html");
}

HttpResponse json_response(int status, Json const& body)
{
    HttpResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "application/json" }, { "Cache-Control", "no-store" } };
    response.body = dump_json(body);
    return response;
}

bool is_token(std::string_view given, std::string const& token)
{
    // An empty configured token matches nothing, not even an empty given one. CRYPTO_memcmp reads
    // token.size() bytes from both sides, so the sizes are compared first, and its time does not
    // depend on where the bytes differ.
    return !token.empty() && given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool authorized(HttpRequest const& request, std::string const& token)
{
    auto value = request.header("authorization");
    if (!value)
        return false;
    auto space = value->find(' ');
    if (space == std::string_view::npos || !text::equals_ignoring_case(value->substr(0, space), "Bearer"))
        return false;
    return is_token(text::trim(value->substr(space + 1), k_optional_white_space), token);
}

// Answers one control request once; an answer never given becomes a 500.
class ControlReplyOnce {
public:
    ControlReplyOnce(std::weak_ptr<BridgeState> state, std::shared_ptr<HttpSession> session, Connection connection)
        : m_state(std::move(state))
        , m_session(std::move(session))
        , m_connection(connection)
    {
    }
    // Runs when the last copy of the reply callback goes, for instance when a handler returns
    // without answering. Without it the client would wait on, since process() cancelled the
    // deadline before the request was handled.
    ~ControlReplyOnce()
    {
        if (!m_answered.load())
            send(ControlResponse { 500, Json { { "error", "the control route gave no answer" } } });
    }
    ControlReplyOnce(ControlReplyOnce const&) = delete;
    ControlReplyOnce& operator=(ControlReplyOnce const&) = delete;

    void send(ControlResponse response);

private:
    std::weak_ptr<BridgeState> m_state;
    std::shared_ptr<HttpSession> m_session;
    Connection m_connection;
    std::atomic<bool> m_answered { false };
};

void ControlReplyOnce::send(ControlResponse response)
{
    // The exchange lets one caller through even if two reply at once.
    if (m_answered.exchange(true))
        return;
    auto state = m_state.lock();
    if (!state)
        return;
    // The session is touched only inside the posted closure, which has its own copies because this
    // object may be gone by the time it runs.
    state->post_io([session = m_session, connection = m_connection, response = std::move(response)] {
        session->respond(json_response(response.status, response.body), Body::Send, connection);
    });
}

} // namespace

// The other members are built from m_state, as the state parameter has already been moved from.
// m_state has to stay declared ahead of them, since declaration order sets the order of
// construction.
HttpSession::HttpSession(std::shared_ptr<BridgeState> state, tcp::socket socket, ConnectionSlot slot)
    : m_state(std::move(state))
    , m_socket(std::move(socket))
    , m_slot(std::move(slot))
    , m_unfinished(m_state)
    , m_deadline(m_state->io)
    , m_reader(HttpLimits { m_state->limits.max_header_size, m_state->limits.max_body_size })
{
}

// Can run more than once for a session: closing aborts an operation still under way, and its
// callback may come here again. The error_code overload keeps a repeated close from throwing.
void HttpSession::close_now()
{
    asio::error_code ignored;
    m_socket.close(ignored);
    m_deadline.cancel();
    m_unfinished.set(0);
}

void HttpSession::respond(HttpResponse const& response, Body body, Connection connection)
{
    // async_write does not copy the bytes, so the callback holds the string until the write is
    // over.
    auto text = std::make_shared<std::string>(serialize_response(response, body, connection));
    // Set before the write starts, so a read that finishes meanwhile returns without handling more
    // input.
    if (connection == Connection::Close)
        m_ending = true;
    await_peer(Waiting::Other); // a peer that does not read its answer is not waited for
    asio::async_write(m_socket, asio::buffer(*text),
        [self = shared_from_this(), text, connection](asio::error_code ec, std::size_t) {
            if (ec) {
                self->close_now();
                return;
            }
            if (connection == Connection::Close) {
                self->drain();
                return;
            }
            self->expect_request();
        });
}

// The time-out runs from here until the request is whole, however its bytes
// trickle in.
void HttpSession::expect_request()
{
    await_peer(Waiting::Request);
    // Asks the reader before the socket: a pipelined request may already be buffered whole, and
    // waiting for new bytes could then last until the time-out.
    process();
}

void HttpSession::await_peer(Waiting waiting)
{
    m_waiting = waiting;
    m_deadline.arm(m_state->limits.request_timeout, [self = shared_from_this()] { self->on_deadline(); });
}

void HttpSession::on_deadline()
{
    // Part of a request came: say why it ends. Silence gets silence.
    if (m_waiting == Waiting::Request && m_reader.buffered() > 0) {
        // buffered() still counts a parsed head whose body is missing, so that case gets the 408
        // too, while an idle kept-alive connection holds 0 bytes and is just closed.
        m_ending = true;
        asio::error_code ignored;
        m_socket.cancel(ignored); // the read under way; drain reads what follows
        respond(text_response(408, "the request did not arrive in time"), Body::Send, Connection::Close);
        return;
    }
    close_now();
}

void HttpSession::read()
{
    m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
        // Checked before ec: on_deadline() cancels the read and then sends its 408, and taking
        // that cancel for an error would close the socket under the answer.
        if (self->m_ending)
            return;
        if (ec) {
            self->close_now();
            return;
        }
        self->m_reader.append(std::string_view(self->m_chunk.data(), n));
        self->process();
    });
}

void HttpSession::process()
{
    auto parse = m_reader.next();
    switch (parse.state) {
    case ParseState::Incomplete:
        // Reported on each incomplete pass, so the count follows the buffer as it grows; a refusal
        // ends this connection with 503.
        if (!m_unfinished.set(m_reader.buffered())) {
            respond(text_response(503, "the bridge holds too much unfinished input"), Body::Send, Connection::Close);
            return;
        }
        read();
        return;
    case ParseState::Failed:
        respond(text_response(parse.error_status, parse.error_text), Body::Send, Connection::Close);
        return;
    case ParseState::Complete:
        m_deadline.cancel(); // the core may take its time to answer
        // What remains is pipelined input behind this request. It waits in the reader until the
        // answer is written, which keeps the answers in request order.
        m_unfinished.set(m_reader.buffered());
        handle(std::move(parse.request));
        return;
    }
}

// Half-closes, then reads until the peer closes too, for one time-out at most.
void HttpSession::drain()
{
    m_unfinished.set(0);
    // Armed once here and not in drain_more(), so a peer that keeps sending slowly cannot stretch
    // the time.
    await_peer(Waiting::Other);
    asio::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    drain_more();
}

void HttpSession::drain_more()
{
    m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
        self->m_drained += n;
        // The peer's own close also arrives as ec. The limit is 1,048,576 bytes, and the first
        // read that takes the total past it ends the connection.
        if (ec || self->m_drained > k_drain_limit) {
            self->close_now();
            return;
        }
        self->drain_more();
    });
}

void HttpSession::handle(HttpRequest request)
{
    auto connection = request.keep_alive() ? Connection::KeepAlive : Connection::Close;
    std::string_view path = request.path;
    if (path == k_bridge_path) {
        upgrade(request);
        return;
    }
    // The slash matters: "/__control/x" goes to control(), while "/__controlx" falls through to
    // the 404 for "/__". That prefix test has to stay below the three routes that share the prefix
    // and above serve_page(), so the host is not asked for such paths.
    if (path == k_control_path || path.starts_with(std::string(k_control_path) + "/")) {
        control(std::move(request), connection);
        return;
    }
    if (path == k_page_scripts_path && (request.method == "GET" || request.method == "HEAD")) {
        serve_page_scripts(request, connection);
        return;
    }
    if (path.starts_with("/__")) {
        respond(text_response(404, "not found"), Body::Send, connection);
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        auto response = text_response(405, "method not allowed");
        response.headers.emplace_back("Allow", "GET, HEAD");
        respond(response, Body::Send, connection);
        return;
    }
    serve_page(request, connection);
}

void HttpSession::serve_page(HttpRequest const& request, Connection connection)
{
    PageResponse page;
    try {
        page = m_state->links.host->serve(request.path);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "serving %s failed: %s\n", request.path.c_str(), error.what());
        respond(text_response(500, "the page could not be served"), Body::Send, connection);
        return;
    }
    HttpResponse response;
    response.headers.emplace_back("Content-Type",
        page.content_type.empty() ? std::string("application/octet-stream")
                                  : sanitize_header_value(page.content_type));
    if (page.content_security_policy)
        response.headers.emplace_back("Content-Security-Policy",
            sanitize_header_value(*page.content_security_policy));
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.body = std::move(page.body);
    // An external same-origin script: 'self' admits it and the inline digests stay as they were.
    if (page.status == 200 && is_html(page.content_type) && !page_scripts(*m_state).empty())
        response.body.insert(page_scripts_position(response.body), k_page_scripts_tag);
    // The tag is already in the body here, so Content-Length counts it. HEAD takes the same steps
    // as GET and so announces the same length.
    respond(response, request.method == "HEAD" ? Body::Omit : Body::Send, connection);
}

void HttpSession::serve_page_scripts(HttpRequest const& request, Connection connection)
{
    HttpResponse response;
    response.headers = { { "Content-Type", "text/javascript; charset=utf-8" }, { "Cache-Control", "no-store" },
        { "X-Content-Type-Options", "nosniff" } };
    response.body = page_scripts(*m_state);
    respond(response, request.method == "HEAD" ? Body::Omit : Body::Send, connection);
}

// Every refusal closes the connection, whatever the client asked for. Nothing is moved out of this
// session until the last check has passed, so respond() still has its socket.
void HttpSession::upgrade(HttpRequest const& request)
{
    if (request.method != "GET") {
        auto response = text_response(405, "method not allowed");
        response.headers.emplace_back("Allow", "GET");
        respond(response, Body::Send, Connection::Close);
        return;
    }
    if (!request.header_has_token("upgrade", "websocket")) {
        auto response = text_response(426, "a WebSocket upgrade is required");
        response.headers.emplace_back("Upgrade", "websocket");
        respond(response, Body::Send, Connection::Close);
        return;
    }
    if (request.minor_version < 1 || !request.header_has_token("connection", "upgrade")) {
        respond(text_response(400, "bad WebSocket upgrade"), Body::Send, Connection::Close);
        return;
    }
    if (request.header("sec-websocket-version") != std::optional<std::string_view>("13")) {
        auto response = text_response(426, "WebSocket version 13 is required");
        response.headers.emplace_back("Sec-WebSocket-Version", "13");
        respond(response, Body::Send, Connection::Close);
        return;
    }
    auto key = request.header("sec-websocket-key");
    bool key_ok = false;
    if (key) {
        auto decoded = base64_decode(*key);
        // The key stands for 16 bytes, 24 characters in Base64; only its form and size are
        // checked.
        key_ok = decoded && decoded->size() == 16;
    }
    if (!key_ok) {
        respond(text_response(400, "bad Sec-WebSocket-Key"), Body::Send, Connection::Close);
        return;
    }
    auto label = query_value(request.query, "label");
    if (!label || label->empty()) {
        respond(text_response(400, "the window label is missing"), Body::Send, Connection::Close);
        return;
    }

    // A page of any other origin, or a client that names none, gets no
    // connection at all: nothing pushed can reach it, and its close resets nothing.
    auto origin = request.header("origin");
    if (!origin || *origin != m_state->origin) {
        respond(text_response(403, "only the bridge's own pages may connect"), Body::Send, Connection::Close);
        return;
    }
    // The origin is only a header: any local process can send it. The start
    // token is known to whoever started us, and to the pages they opened.
    auto token = query_value(request.query, "token");
    if (!token || !is_token(*token, m_state->token)) {
        respond(text_response(403, "the bridge's start token is required"), Body::Send, Connection::Close);
        return;
    }

    HttpResponse response;
    response.status = 101;
    response.headers = {
        { "Upgrade", "websocket" },
        { "Connection", "Upgrade" },
        { "Sec-WebSocket-Accept", websocket_accept_key(*key) },
    };
    // Looked up now because the label is moved into the new session below.
    auto standing = m_state->links.records->has(*label) ? Standing::OwnPage : Standing::Other;
    m_deadline.cancel();
    m_unfinished.set(0); // the WebSocket counts what it takes over
    auto session = std::make_shared<WsSession>(m_state, std::move(m_socket), std::move(m_slot), std::move(*label),
        std::string(*origin), standing);
    m_state->track(session);
    // Passes on the 101 answer with the bytes already read behind the request: frames sent early
    // would be lost if they stayed in this reader. The socket has moved, so this session starts no
    // further operation on it.
    session->start(serialize_response(response, Body::Send, Connection::KeepAlive), m_reader.take_buffered());
}

void HttpSession::control(HttpRequest request, Connection connection)
{
    // Comes before the route lookup and the JSON parsing, so a request without the token gets 401
    // whatever its path or body.
    if (!authorized(request, m_state->token)) {
        auto response = json_response(401, Json { { "error", "unauthorized" } });
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        respond(response, Body::Send, connection);
        return;
    }
    std::string_view route = request.path;
    // k_control_path has 10 characters, so "/__control/desktop" loses 11 and leaves "desktop". For
    // the bare "/__control" the min() stops at 10 and the route is empty; removing more than the
    // view holds would be undefined.
    route.remove_prefix(std::min(route.size(), k_control_path.size() + 1));
    auto lookup = m_state->links.routes->find(request.method, route);
    if (!lookup.handler) {
        int status = lookup.path_known ? 405 : 404;
        respond(json_response(status, Json { { "error", std::string(status_reason(status)) } }), Body::Send,
            connection);
        return;
    }
    Json body = nullptr;
    if (!request.body.empty()) {
        auto read = read_json(request.body);
        if (!read) {
            respond(json_response(400, Json { { "error", "the body is not JSON" } }), Body::Send, connection);
            return;
        }
        body = std::move(*read);
    }
    auto once = std::make_shared<ControlReplyOnce>(m_state, shared_from_this(), connection);
    ControlReply reply = [once](ControlResponse response) { once->send(std::move(response)); };
    // The closure outlives this call, so it owns what it uses: route is a view into request.path
    // and is copied into a string. Its reply holds once, so a closure dropped before it runs still
    // leads to the 500.
    m_state->links.post_main([handler = std::move(*lookup.handler),
                                 control_request = ControlRequest { request.method, std::string(route),
                                     std::move(body) },
                                 reply = std::move(reply)] { handler(control_request, reply); });
}


} // namespace shell::headless
