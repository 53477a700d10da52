#include "ws_session.hpp"

#include "window_records.hpp"
#include <shell/envelope.hpp>

#include <fmt/format.h>

namespace shell::headless {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view k_ping_payload = "morvantix";

std::string size_text(std::size_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// Why a call of `size` bytes may not join those in flight, if it may not.
std::optional<std::string> refusal(BridgeLimits const& limits, CallsInFlight const& mine, CallsInFlight const& all,
    std::size_t size)
{
    auto past = [size](CallsInFlight const& counts, std::size_t max_bytes) {
        auto const bytes = counts.bytes.load();
        return bytes > 0 && bytes + size > max_bytes;
    };
    if (mine.calls.load() >= limits.max_calls_per_connection)
        return fmt::format("too many calls waiting for an answer: at most {} on one connection", limits.max_calls_per_connection);
    if (all.calls.load() >= limits.max_calls_total)
        return fmt::format("too many calls waiting for an answer: at most {} in all", limits.max_calls_total);
    if (past(mine, limits.max_call_bytes_per_connection))
        return fmt::format("the calls waiting for an answer may hold at most {} on one connection",
            size_text(limits.max_call_bytes_per_connection));
    if (past(all, limits.max_call_bytes_total))
        return fmt::format("the calls waiting for an answer may hold at most {} in all", size_text(limits.max_call_bytes_total));
    return std::nullopt;
}

} // namespace

WsSession::WsSession(std::shared_ptr<BridgeState> state, asio::ip::tcp::socket socket, ConnectionSlot slot,
    std::string label, std::string origin, Standing standing)
    : m_state(std::move(state))
    , m_socket(std::move(socket))
    , m_slot(std::move(slot))
    , m_unfinished(m_state)
    , m_deadline(m_state->io)
    , m_label(std::move(label))
    , m_origin(std::move(origin))
    , m_own_page(standing == Standing::OwnPage)
    , m_assembler(m_state->limits.max_message_size)
{
}

WsSession::~WsSession()
{
    m_state->queued_to_write.fetch_sub(m_queued);
}

void WsSession::start(std::string handshake, std::string leftover)
{
    // Registered before the handshake answer goes out, so a page that has read
    // it already receives pushes.
    if (m_own_page)
        m_state->pages[m_label].push_back(weak_from_this());
    m_last_heard = Clock::now();
    watch(m_state->limits.ping_interval);
    queue(std::move(handshake));
    m_buffer = std::move(leftover);
    process();
}

void WsSession::send_text(std::string_view text)
{
    if (m_phase != Phase::Open)
        return;
    queue(encode_frame(Opcode::Text, text));
}

void WsSession::close_with(std::uint16_t code, std::string_view reason)
{
    if (m_phase != Phase::Open)
        return;
    queue(encode_close(code, reason));
    if (m_phase != Phase::Open)
        return; // the close frame did not fit: the peer is gone already
    m_phase = Phase::Closing;
    m_assembler = MessageAssembler(m_state->limits.max_message_size);
    m_deadline.arm(m_state->limits.request_timeout, [self = shared_from_this()] { self->finish(); });
}

void WsSession::close_now()
{
    asio::error_code ignored;
    m_socket.close(ignored);
    m_deadline.cancel();
}

void WsSession::read()
{
    if (m_phase == Phase::Finished)
        return;
    m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
        if (ec) {
            self->finish();
            return;
        }
        self->m_last_heard = Clock::now();
        self->m_buffer.append(self->m_chunk.data(), n);
        self->process();
    });
}

void WsSession::process()
{
    // Frames are taken from an offset and the buffer is cut once, so a read
    // full of small frames costs its length and no more.
    std::string_view const buffer = m_buffer;
    std::size_t offset = 0;
    while (m_phase != Phase::Finished && !m_peer_closed) {
        auto parse = parse_client_frame(buffer.substr(offset), m_state->limits.max_message_size);
        if (parse.state == FrameParse::State::Incomplete)
            break;
        if (parse.state == FrameParse::State::Failed) {
            if (m_phase == Phase::Closing) {
                finish(); // no close frame can be found after a broken one
                return;
            }
            close_with(parse.close_code, parse.reason);
            offset = buffer.size(); // nothing after a broken frame can be read
            break;
        }
        offset += parse.consumed;
        if (m_phase == Phase::Closing) {
            m_peer_closed = parse.frame.opcode == Opcode::Close;
            continue;
        }
        take(std::move(parse.frame));
    }
    if (m_phase == Phase::Finished)
        return;
    if (m_peer_closed) {
        // Both close frames are known; the server ends the TCP connection once
        // its own has been written.
        m_buffer.clear();
        m_unfinished.set(0);
        if (!m_writing)
            finish();
        return;
    }
    m_buffer.erase(0, offset);
    if (!m_unfinished.set(m_buffer.size() + m_assembler.pending_size())) {
        if (m_phase == Phase::Closing) {
            finish();
            return;
        }
        close_with(close_code::too_big, "too much unfinished input");
        m_buffer.clear();
        m_unfinished.set(0);
    }
    read();
}

void WsSession::take(Frame frame)
{
    auto event = m_assembler.take(std::move(frame));
    switch (event.kind) {
    case MessageEvent::Kind::None:
        break;
    case MessageEvent::Kind::Pong:
        if (m_pong_due) {
            m_pong_due.reset();
            watch(m_state->limits.ping_interval);
        }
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

void WsSession::on_message(std::string const& text)
{
    auto parsed = parse_call_envelope(text);
    if (!parsed) {
        send_text(dump_json(error_envelope(parsed.error().id, parsed.error().text)));
        return;
    }
    if (auto refused = refusal(m_state->limits, *m_calls, *m_state->calls, text.size())) {
        send_text(dump_json(error_envelope(parsed->id, *refused)));
        return;
    }
    auto ticket = std::make_shared<CallTicket>(m_calls, m_state->calls, text.size());
    std::weak_ptr<BridgeState> weak_state = m_state;
    std::weak_ptr<WsSession> weak_session = weak_from_this();
    std::weak_ptr<void const> alive = m_alive;
    m_state->links.post_main([state = m_state, weak_state, weak_session, alive, ticket, label = m_label,
                                 origin = m_origin, own_page = m_own_page, call = std::move(*parsed)]() mutable {
        // A peer that went while the call waited here gets nothing run for it.
        if (alive.expired())
            return;
        Invoke invoke;
        invoke.command = std::move(call.command);
        invoke.payload = std::move(call.payload);
        invoke.duplicate_keys = std::move(call.duplicate_keys);
        invoke.window_label = label;
        invoke.webview_label = label;
        // The window must exist when the call arrives, not only when the page connected.
        bool local = own_page && state->links.records->has(label);
        invoke.origin = PageOrigin { local ? OriginKind::Local : OriginKind::Remote, origin };
        invoke.responder = Responder(
            [weak_state, weak_session, ticket, id = call.id](Reply reply) {
                ticket->release();
                auto bridge = weak_state.lock();
                if (!bridge)
                    return;
                bridge->post_io([weak_session, text = reply_text(id, reply)] {
                    if (auto session = weak_session.lock())
                        session->send_text(text);
                });
            },
            alive);
        state->links.host->handle_invoke(std::move(invoke));
    });
}

// A message that finds less than the bound waiting before it goes, whatever
// its own size; a peer that lets its queue fill does not read: it is dropped
// without a close frame, which it would not read either. While all queues
// together hold their total, a peer with anything queued is dropped as well.
void WsSession::queue(std::string bytes)
{
    if (m_phase == Phase::Finished)
        return;
    auto const& limits = m_state->limits;
    if (!m_writes.empty()
        && (m_queued >= limits.max_write_queue || m_state->queued_to_write.load() >= limits.max_write_queue_total)) {
        finish();
        return;
    }
    m_queued += bytes.size();
    m_state->queued_to_write.fetch_add(bytes.size());
    m_writes.push_back(std::move(bytes));
    if (!m_writing)
        write_next();
}

void WsSession::write_next()
{
    m_writing = true;
    asio::async_write(m_socket, asio::buffer(m_writes.front()), [self = shared_from_this()](asio::error_code ec, std::size_t) {
        self->m_writing = false;
        if (ec) {
            self->finish();
            return;
        }
        self->m_queued -= self->m_writes.front().size();
        self->m_state->queued_to_write.fetch_sub(self->m_writes.front().size());
        self->m_writes.pop_front();
        if (self->m_phase == Phase::Finished)
            return;
        if (!self->m_writes.empty()) {
            self->write_next();
            return;
        }
        // Once both close frames have passed, the server ends the TCP connection.
        if (self->m_phase == Phase::Closing && self->m_peer_closed)
            self->finish();
    });
}

void WsSession::watch(std::chrono::steady_clock::duration after)
{
    m_deadline.arm(after, [self = shared_from_this()] { self->on_watch(); });
}

// Pings a connection that has been silent for the ping interval, and closes it
// when the pong does not follow in time.
void WsSession::on_watch()
{
    if (m_phase != Phase::Open)
        return;
    auto const& limits = m_state->limits;
    auto now = Clock::now();
    if (m_pong_due) {
        if (now >= *m_pong_due) {
            close_with(close_code::going_away, "no answer to ping");
            return;
        }
        watch(*m_pong_due - now);
        return;
    }
    auto quiet_until = m_last_heard + limits.ping_interval;
    if (now < quiet_until) {
        watch(quiet_until - now);
        return;
    }
    queue(encode_frame(Opcode::Ping, k_ping_payload));
    m_pong_due = now + limits.pong_timeout;
    watch(limits.pong_timeout);
}

void WsSession::finish()
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::Finished;
    m_alive.reset();
    close_now();
    m_buffer.clear();
    m_unfinished.set(0);
    m_assembler = MessageAssembler(m_state->limits.max_message_size);
    // Only one of our own pages leaves page state behind; another
    // connection's close must not drop the listeners of the real page.
    if (!m_own_page)
        return;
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

} // namespace shell::headless
