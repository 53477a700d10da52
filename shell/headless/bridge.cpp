/*
 * Runs a loopback server for HTTP and WebSocket sessions on a thread of its own. Bridge::start
 * binds a port, queues the first accept and starts the thread; each accepted socket becomes an
 * HttpSession with a ConnectionSlot, whose end lets accepting go on. Callbacks share one
 * BridgeState, and push and close_pages post their work to the bridge thread instead of touching
 * sessions directly. stop closes everything on that thread, then joins it.
 */
#include "bridge.hpp"

#include "bridge_state.hpp"
#include "http_session.hpp"
#include "ws_session.hpp"

#include <asio.hpp>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace shell::headless {

using asio::ip::tcp;

namespace {

// Failures that the next accept would meet at once: the connection stays in
// the backlog, so accepting again without a pause spins.
bool out_of_resources(asio::error_code const& ec)
{
    // The errno values below have their meaning only in the system category.
    if (ec.category() != asio::error::get_system_category())
        return false;
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

} // namespace

// `accepting` allows one outstanding accept or pause, so this can be called whenever there may be
// room again.
void accept_next(std::shared_ptr<BridgeState> const& state)
{
    if (state->accepting || !state->acceptor.is_open())
        return;
    // At the cap, newcomers wait in the backlog; the end of a connection resumes.
    if (state->connections.load() >= state->limits.max_connections)
        return;
    state->accepting = true;
    state->acceptor.async_accept([state](asio::error_code ec, tcp::socket socket) {
        state->accepting = false;
        // Closing the acceptor completes a waiting accept; returning here queues no more work.
        if (!state->acceptor.is_open())
            return;
        if (out_of_resources(ec)) {
            // Set again for the pause, or a connection ending meanwhile would start an accept and
            // cut it short.
            state->accepting = true;
            state->accept_pause.expires_after(state->limits.accept_backoff);
            state->accept_pause.async_wait([state](asio::error_code pause_ec) {
                state->accepting = false;
                if (!pause_ec)
                    accept_next(state);
            });
            return;
        }
        if (!ec) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<HttpSession>(state, std::move(socket), ConnectionSlot(state));
            state->track(session);
            session->start();
        }
        // Reached after other accept errors too, so one failed connection does not end accepting.
        accept_next(state);
    });
}

ConnectionSlot::ConnectionSlot(std::shared_ptr<BridgeState> const& state)
    : m_state(state)
{
    state->connections.fetch_add(1);
}

// With a cap of 2 and both slots taken, accepting has stopped; this brings the count to 1 and
// posts a new try to the bridge thread.
ConnectionSlot::~ConnectionSlot()
{
    auto state = m_state.lock();
    if (!state)
        return;
    state->connections.fetch_sub(1);
    state->post_io([weak = m_state] {
        if (auto state = weak.lock())
            accept_next(state);
    });
}

// Counts the call against its connection and against the whole bridge, until release.
CallTicket::CallTicket(std::shared_ptr<CallsInFlight> connection, std::shared_ptr<CallsInFlight> all, std::size_t bytes)
    : m_connection(std::move(connection))
    , m_all(std::move(all))
    , m_bytes(bytes)
{
    for (auto* counts : { m_connection.get(), m_all.get() }) {
        counts->calls.fetch_add(1);
        counts->bytes.fetch_add(m_bytes);
    }
}

void CallTicket::release()
{
    // Only the first release subtracts, so a second one cannot push the counts below their true
    // value.
    if (m_released.exchange(true))
        return;
    for (auto* counts : { m_connection.get(), m_all.get() }) {
        counts->calls.fetch_sub(1);
        counts->bytes.fetch_sub(m_bytes);
    }
}

// Returns false when growth takes the shared total past the limit, but the bytes stay counted.
// With a limit of 100 and a total of 90, going from 10 to 30 makes 110 and gives false; a later
// set(0) takes the 30 off again.
bool UnfinishedBytes::set(std::size_t bytes)
{
    if (bytes == m_bytes)
        return true;
    if (bytes < m_bytes) {
        m_state->unfinished.fetch_sub(m_bytes - bytes);
        m_bytes = bytes;
        return true;
    }
    auto total = m_state->unfinished.fetch_add(bytes - m_bytes) + (bytes - m_bytes);
    m_bytes = bytes;
    return total <= m_state->limits.max_unfinished_total;
}

namespace {

// Running again after a throw goes on with the remaining handlers. A normal return means no work
// is left, and the thread ends.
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

// Looks through the routes by path first, so a known path with the wrong method (path_known set,
// handler empty) differs from an unknown path.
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
    // Port 0 lets the system pick a free one, which local_endpoint reads back below.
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

    // Queued before the thread starts, because run returns at once when there is no work.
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

// A second call does nothing. Must not be called on the bridge thread, which cannot join itself.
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
        state->accept_pause.cancel();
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

namespace {

// On the bridge thread, the step for each live session of the page `label`.
void for_each_page_session(std::shared_ptr<BridgeState> const& state, std::string label, std::function<void(WsSession&)> step)
{
    // A label without sessions is no error: the step is simply not run.
    state->post_io([state, label = std::move(label), step = std::move(step)] {
        auto it = state->pages.find(label);
        if (it == state->pages.end())
            return;
        // Over a copy: a session the step ends leaves the list.
        auto targets = it->second;
        for (auto const& weak : targets) {
            if (auto session = weak.lock())
                step(*session);
        }
    });
}

} // namespace

void Bridge::push(std::string label, std::string message)
{
    for_each_page_session(m_state, std::move(label),
        [message = std::move(message)](WsSession& session) { session.send_text(message); });
}

void Bridge::close_pages(std::string label)
{
    for_each_page_session(m_state, std::move(label),
        [](WsSession& session) { session.close_with(close_code::going_away, "window destroyed"); });
}

} // namespace shell::headless
