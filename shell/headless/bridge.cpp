#include "bridge.hpp"

#include "encoding.hpp"
#include <shell/envelope.hpp>
#include "http.hpp"
#include "websocket.hpp"

#include <asio.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <vector>

namespace shell::headless {

using asio::ip::tcp;

namespace {

constexpr std::size_t k_read_chunk = 16 * 1024;
constexpr std::string_view k_bridge_path = "/__bridge";
constexpr std::string_view k_control_path = "/__control";
constexpr std::string_view k_page_scripts_path = "/__shell/page-scripts.js";
constexpr std::string_view k_page_scripts_tag = "<script src=\"/__shell/page-scripts.js\"></script>";

// After an answer that ends the connection, this much more is read and dropped
// so the peer sees the answer rather than a reset.
constexpr std::size_t k_drain_limit = 1u << 20;

class Closable {
public:
    virtual ~Closable() = default;
    virtual void close_now() = 0;
};

class WsSession;

} // namespace

struct BridgeState {
    asio::io_context io;
    tcp::acceptor acceptor { io };
    BridgeLinks links;
    BridgeLimits limits {};
    std::string token;
    std::string origin;
    std::uint16_t port { 0 };

    // Touched on the bridge thread only.
    std::map<std::string, std::vector<std::weak_ptr<WsSession>>, std::less<>> pages;
    std::vector<std::weak_ptr<Closable>> sessions;

    std::mutex post_mutex;
    bool stopped { false };

    // Work from other threads; refused once the bridge stops, so nothing is
    // left queued on a loop that no longer runs.
    template<typename F>
    void post_io(F&& fn)
    {
        std::lock_guard lock(post_mutex);
        if (stopped)
            return;
        asio::post(io, std::forward<F>(fn));
    }

    void track(std::shared_ptr<Closable> const& session)
    {
        std::erase_if(sessions, [](auto const& weak) { return weak.expired(); });
        sessions.push_back(session);
    }
};

namespace {

std::string sanitize_header_value(std::string value)
{
    for (auto& c : value) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return value;
}

std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Where the page-scripts tag goes: just inside <head>, else inside <html>,
// else after the doctype (before it would put the page in quirks mode).
std::size_t page_scripts_position(std::string_view html)
{
    auto open_tag_end = [&](std::string_view name) -> std::size_t {
        for (std::size_t at = 0; at + name.size() + 1 < html.size(); ++at) {
            if (html[at] != '<')
                continue;
            if (!equal_ignoring_case(html.substr(at + 1, name.size()), name))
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
    if (equal_ignoring_case(html.substr(0, 9), "<!doctype")) {
        auto close = html.find('>');
        return close == std::string_view::npos ? 0 : close + 1;
    }
    return 0;
}

bool is_html(std::string_view content_type)
{
    return content_type.size() >= 9 && equal_ignoring_case(content_type.substr(0, 9), "text/html");
}

HttpResponse json_response(int status, Json const& body)
{
    HttpResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "application/json" }, { "Cache-Control", "no-store" } };
    response.body = dump_json(body);
    return response;
}

bool authorized(HttpRequest const& request, std::string const& token)
{
    auto value = request.header("authorization");
    if (!value || token.empty())
        return false;
    auto space = value->find(' ');
    if (space == std::string_view::npos || !equal_ignoring_case(value->substr(0, space), "Bearer"))
        return false;
    auto given = trim_spaces(value->substr(space + 1));
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// One upgraded connection: the page protocol for the window of one label.
class WsSession final : public Closable, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(std::shared_ptr<BridgeState> state, tcp::socket socket, std::string label, std::string origin)
        : m_state(std::move(state))
        , m_socket(std::move(socket))
        , m_label(std::move(label))
        , m_origin(std::move(origin))
        , m_own_origin(m_origin == m_state->origin)
        , m_assembler(m_state->limits.max_message_size)
    {
    }

    // Registered before the handshake answer goes out, so a client that has
    // read it already receives pushes.
    void start(std::string handshake, std::string leftover)
    {
        m_state->pages[m_label].push_back(weak_from_this());
        queue(std::move(handshake));
        m_buffer = std::move(leftover);
        process();
    }

    void send_text(std::string_view text)
    {
        if (m_phase != Phase::Open)
            return;
        queue(encode_frame(Opcode::Text, text));
    }

    void close_with(std::uint16_t code, std::string_view reason)
    {
        if (m_phase != Phase::Open)
            return;
        queue(encode_close(code, reason));
        m_phase = Phase::Closing;
        m_buffer.clear();
    }

    void close_now() override
    {
        asio::error_code ignored;
        m_socket.close(ignored);
    }

private:
    enum class Phase {
        Open,
        Closing, // our close frame is queued; only the peer's close still counts
        Finished,
    };

    void read()
    {
        if (m_phase == Phase::Finished)
            return;
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            if (ec) {
                self->finish();
                return;
            }
            self->m_buffer.append(self->m_chunk.data(), n);
            self->process();
        });
    }

    void process()
    {
        while (m_phase == Phase::Open) {
            auto parse = parse_client_frame(m_buffer, m_state->limits.max_message_size);
            if (parse.state == FrameParse::State::Incomplete)
                break;
            if (parse.state == FrameParse::State::Failed) {
                close_with(parse.close_code, parse.reason);
                break;
            }
            m_buffer.erase(0, parse.consumed);
            auto event = m_assembler.take(std::move(parse.frame));
            switch (event.kind) {
            case MessageEvent::Kind::None:
            case MessageEvent::Kind::Pong:
                break;
            case MessageEvent::Kind::Message:
                on_message(event.data);
                break;
            case MessageEvent::Kind::Ping:
                queue(encode_frame(Opcode::Pong, event.data));
                break;
            case MessageEvent::Kind::Close:
                m_peer_closed = true;
                close_with(event.code, "");
                break;
            case MessageEvent::Kind::Failed:
                close_with(event.code, event.reason);
                break;
            }
        }
        if (m_phase == Phase::Closing)
            await_peer_close();
        read();
    }

    // While closing, the peer's answering close frame is all that matters.
    void await_peer_close()
    {
        while (!m_peer_closed) {
            auto parse = parse_client_frame(m_buffer, m_state->limits.max_message_size);
            if (parse.state == FrameParse::State::Incomplete)
                return;
            if (parse.state == FrameParse::State::Failed) {
                m_buffer.clear();
                return;
            }
            m_buffer.erase(0, parse.consumed);
            m_peer_closed = parse.frame.opcode == Opcode::Close;
        }
        m_buffer.clear();
        if (!m_writing)
            finish();
    }

    void on_message(std::string const& text)
    {
        auto parsed = parse_call_envelope(text);
        if (!parsed) {
            send_text(dump_json(error_envelope(parsed.error().id, parsed.error().text)));
            return;
        }
        std::weak_ptr<BridgeState> weak_state = m_state;
        std::weak_ptr<WsSession> weak_session = weak_from_this();
        m_state->links.post_main([state = m_state, weak_state, weak_session, label = m_label, origin = m_origin,
                                     own_origin = m_own_origin, call = std::move(*parsed)]() mutable {
            Invoke invoke;
            invoke.command = std::move(call.command);
            invoke.payload = std::move(call.payload);
            invoke.duplicate_keys = std::move(call.duplicate_keys);
            invoke.window_label = label;
            invoke.webview_label = label;
            // The window must exist when the call arrives, not only when the page connected.
            bool local = own_origin && state->links.records->has(label);
            invoke.origin = PageOrigin { local ? OriginKind::Local : OriginKind::Remote, origin };
            invoke.responder = Responder([weak_state, weak_session, id = call.id](Reply reply) {
                auto bridge = weak_state.lock();
                if (!bridge)
                    return;
                bridge->post_io([weak_session, text = dump_json(reply_envelope(id, reply))] {
                    if (auto session = weak_session.lock())
                        session->send_text(text);
                });
            });
            state->links.host->handle_invoke(std::move(invoke));
        });
    }

    void queue(std::string bytes)
    {
        m_writes.push_back(std::move(bytes));
        if (!m_writing)
            write_next();
    }

    void write_next()
    {
        m_writing = true;
        asio::async_write(m_socket, asio::buffer(m_writes.front()),
            [self = shared_from_this()](asio::error_code ec, std::size_t) {
                self->m_writing = false;
                if (ec) {
                    self->finish();
                    return;
                }
                self->m_writes.pop_front();
                if (!self->m_writes.empty()) {
                    self->write_next();
                    return;
                }
                // Once both close frames have passed, the server ends the TCP connection.
                if (self->m_phase == Phase::Closing && self->m_peer_closed)
                    self->finish();
            });
    }

    void finish()
    {
        if (m_phase == Phase::Finished)
            return;
        m_phase = Phase::Finished;
        close_now();
        if (auto it = m_state->pages.find(m_label); it != m_state->pages.end()) {
            std::erase_if(it->second, [this](auto const& weak) {
                auto session = weak.lock();
                return !session || session.get() == this;
            });
            if (it->second.empty())
                m_state->pages.erase(it);
        }
        m_state->links.post_main([host = m_state->links.host, label = m_label] { host->handle_page_reset(label); });
    }

    std::shared_ptr<BridgeState> m_state; // before the socket: it owns the loop the socket uses
    tcp::socket m_socket;
    std::string m_label;
    std::string m_origin;
    bool m_own_origin;
    MessageAssembler m_assembler;
    std::string m_buffer;
    std::array<char, k_read_chunk> m_chunk {};
    std::deque<std::string> m_writes;
    bool m_writing { false };
    Phase m_phase { Phase::Open };
    bool m_peer_closed { false };
};

class HttpSession;

// Answers one control request once; an answer never given becomes a 500.
class ControlReplyOnce {
public:
    ControlReplyOnce(std::weak_ptr<BridgeState> state, std::shared_ptr<HttpSession> session, Connection connection)
        : m_state(std::move(state))
        , m_session(std::move(session))
        , m_connection(connection)
    {
    }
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

class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<BridgeState> state, tcp::socket socket)
        : m_state(std::move(state))
        , m_socket(std::move(socket))
    {
    }

    void start() { process(); }

    void close_now() override
    {
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    void respond(HttpResponse const& response, Body body, Connection connection)
    {
        auto text = std::make_shared<std::string>(serialize_response(response, body, connection));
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
                self->process();
            });
    }

private:
    void read()
    {
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            if (ec) {
                self->close_now();
                return;
            }
            self->m_buffer.append(self->m_chunk.data(), n);
            self->process();
        });
    }

    void process()
    {
        auto const& limits = m_state->limits;
        auto parse = parse_http_request(m_buffer, HttpLimits { limits.max_header_size, limits.max_body_size });
        switch (parse.state) {
        case ParseState::Incomplete:
            read();
            return;
        case ParseState::Failed:
            respond(text_response(parse.error_status, parse.error_text), Body::Send, Connection::Close);
            return;
        case ParseState::Complete:
            m_buffer.erase(0, parse.consumed);
            handle(std::move(parse.request));
            return;
        }
    }

    // Half-closes, then reads until the peer closes too.
    void drain()
    {
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > k_drain_limit) {
                self->close_now();
                return;
            }
            self->drain();
        });
    }

    void handle(HttpRequest request)
    {
        auto connection = request.keep_alive() ? Connection::KeepAlive : Connection::Close;
        std::string_view path = request.path;
        if (path == k_bridge_path) {
            upgrade(request);
            return;
        }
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

    void serve_page(HttpRequest const& request, Connection connection)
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
        if (page.status == 200 && is_html(page.content_type) && !page_scripts().empty())
            response.body.insert(page_scripts_position(response.body), k_page_scripts_tag);
        respond(response, request.method == "HEAD" ? Body::Omit : Body::Send, connection);
    }

    std::string const& page_scripts() const
    {
        static std::string const none;
        return m_state->links.page_scripts ? *m_state->links.page_scripts : none;
    }

    void serve_page_scripts(HttpRequest const& request, Connection connection)
    {
        HttpResponse response;
        response.headers = { { "Content-Type", "text/javascript; charset=utf-8" }, { "Cache-Control", "no-store" },
            { "X-Content-Type-Options", "nosniff" } };
        response.body = page_scripts();
        respond(response, request.method == "HEAD" ? Body::Omit : Body::Send, connection);
    }

    void upgrade(HttpRequest const& request)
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

        HttpResponse response;
        response.status = 101;
        response.headers = {
            { "Upgrade", "websocket" },
            { "Connection", "Upgrade" },
            { "Sec-WebSocket-Accept", websocket_accept_key(*key) },
        };
        auto session = std::make_shared<WsSession>(m_state, std::move(m_socket), std::move(*label),
            std::string(request.header("origin").value_or("")));
        m_state->track(session);
        session->start(serialize_response(response, Body::Send, Connection::KeepAlive), std::move(m_buffer));
    }

    void control(HttpRequest request, Connection connection)
    {
        if (!authorized(request, m_state->token)) {
            auto response = json_response(401, Json { { "error", "unauthorized" } });
            response.headers.emplace_back("WWW-Authenticate", "Bearer");
            respond(response, Body::Send, connection);
            return;
        }
        std::string_view route = request.path;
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
            body = Json::parse(request.body, nullptr, false);
            if (body.is_discarded()) {
                respond(json_response(400, Json { { "error", "the body is not JSON" } }), Body::Send, connection);
                return;
            }
        }
        auto once = std::make_shared<ControlReplyOnce>(m_state, shared_from_this(), connection);
        ControlReply reply = [once](ControlResponse response) { once->send(std::move(response)); };
        m_state->links.post_main([handler = std::move(*lookup.handler),
                                     control_request = ControlRequest { request.method, std::string(route),
                                         std::move(body) },
                                     reply = std::move(reply)] { handler(control_request, reply); });
    }

    std::shared_ptr<BridgeState> m_state; // before the socket: it owns the loop the socket uses
    tcp::socket m_socket;
    std::string m_buffer;
    std::array<char, k_read_chunk> m_chunk {};
    std::size_t m_drained { 0 };
};

void ControlReplyOnce::send(ControlResponse response)
{
    if (m_answered.exchange(true))
        return;
    auto state = m_state.lock();
    if (!state)
        return;
    state->post_io([session = m_session, connection = m_connection, response = std::move(response)] {
        session->respond(json_response(response.status, response.body), Body::Send, connection);
    });
}

void accept_next(std::shared_ptr<BridgeState> const& state)
{
    state->acceptor.async_accept([state](asio::error_code ec, tcp::socket socket) {
        if (!state->acceptor.is_open())
            return;
        if (!ec) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<HttpSession>(state, std::move(socket));
            state->track(session);
            session->start();
        }
        accept_next(state);
    });
}

void run_io(BridgeState& state)
{
    // A handler that throws must not end the bridge.
    for (;;) {
        try {
            state.io.run();
            return;
        } catch (std::exception const& error) {
            std::fprintf(stderr, "bridge handler failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "bridge handler failed\n");
        }
    }
}

} // namespace

void ControlRoutes::add(std::string method, std::string path, ControlHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_routes[{ std::move(method), std::move(path) }] = std::move(handler);
}

ControlRoutes::Lookup ControlRoutes::find(std::string_view method, std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    Lookup lookup;
    for (auto const& [key, handler] : m_routes) {
        if (key.second != path)
            continue;
        lookup.path_known = true;
        if (key.first == method)
            lookup.handler = handler;
    }
    return lookup;
}

Bridge::Bridge(std::shared_ptr<BridgeState> state)
    : m_state(std::move(state))
{
}

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(BridgeLinks links, BridgeLimits limits,
    std::string token)
{
    auto state = std::make_shared<BridgeState>();
    state->links = std::move(links);
    state->limits = limits;
    state->token = std::move(token);

    asio::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        state->acceptor.bind(endpoint, ec);
    if (!ec)
        state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint bound;
    if (!ec)
        bound = state->acceptor.local_endpoint(ec);
    if (ec)
        return std::unexpected("the bridge cannot listen on 127.0.0.1: " + ec.message());
    state->port = bound.port();
    state->origin = "http://127.0.0.1:" + std::to_string(state->port);

    accept_next(state);
    std::unique_ptr<Bridge> bridge(new Bridge(state));
    try {
        bridge->m_thread = std::thread([state] { run_io(*state); });
    } catch (std::exception const& error) {
        return std::unexpected("the bridge thread cannot start: " + std::string(error.what()));
    }
    return bridge;
}

Bridge::~Bridge()
{
    stop();
}

void Bridge::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    {
        std::lock_guard lock(m_state->post_mutex);
        m_state->stopped = true;
    }
    asio::post(m_state->io, [state = m_state] {
        asio::error_code ignored;
        state->acceptor.close(ignored);
        for (auto const& weak : state->sessions) {
            if (auto session = weak.lock())
                session->close_now();
        }
    });
    if (m_thread.joinable())
        m_thread.join();
}

std::uint16_t Bridge::port() const
{
    return m_state->port;
}

std::string const& Bridge::origin() const
{
    return m_state->origin;
}

std::string const& Bridge::token() const
{
    return m_state->token;
}

void Bridge::push(std::string label, std::string message)
{
    m_state->post_io([state = m_state, label = std::move(label), message = std::move(message)] {
        auto it = state->pages.find(label);
        if (it == state->pages.end())
            return;
        auto targets = it->second;
        for (auto const& weak : targets) {
            if (auto session = weak.lock())
                session->send_text(message);
        }
    });
}

void Bridge::close_pages(std::string label)
{
    m_state->post_io([state = m_state, label = std::move(label)] {
        auto it = state->pages.find(label);
        if (it == state->pages.end())
            return;
        auto targets = it->second;
        for (auto const& weak : targets) {
            if (auto session = weak.lock())
                session->close_with(close_code::going_away, "window destroyed");
        }
    });
}

} // namespace shell::headless
