// What the bridge's connections share: the loop, the links to the core, the
// limits, the pages by label, and the counts that hold for all peers together.
#pragma once

#include "bridge.hpp"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace shell::headless {

class WsSession;

// A connection the bridge can end at once, when it stops.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void close_now() = 0;
};

// Calls sent and not yet answered: one connection's, or all connections'.
// Raised on the bridge thread, lowered from whichever thread answers.
struct CallsInFlight {
    std::atomic<std::size_t> calls { 0 };
    std::atomic<std::size_t> bytes { 0 };
};

// One call in flight, counted on its connection and in all until it is
// answered (or dropped unanswered).
class CallTicket {
public:
    CallTicket(std::shared_ptr<CallsInFlight> connection, std::shared_ptr<CallsInFlight> all, std::size_t bytes);
    ~CallTicket() { release(); }
    CallTicket(CallTicket const&) = delete;
    CallTicket& operator=(CallTicket const&) = delete;

    void release();

private:
    std::shared_ptr<CallsInFlight> m_connection;
    std::shared_ptr<CallsInFlight> m_all;
    std::size_t m_bytes;
    std::atomic<bool> m_released { false };
};

struct BridgeState {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor { io };
    asio::steady_timer accept_pause { io };
    BridgeLinks links;
    BridgeLimits limits {};
    std::string token;
    std::string origin;
    std::uint16_t port { 0 };

    // Bridge thread only. Pages are the connections that count as our own.
    std::map<std::string, std::vector<std::weak_ptr<WsSession>>, std::less<>> pages;
    std::vector<std::weak_ptr<Closable>> sessions;
    bool accepting { false }; // an accept or its pause is under way

    // Any thread.
    std::atomic<std::size_t> connections { 0 };
    std::atomic<std::size_t> unfinished { 0 };
    std::atomic<std::size_t> queued_to_write { 0 };
    std::shared_ptr<CallsInFlight> calls = std::make_shared<CallsInFlight>();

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

// Accepts the next connection unless the cap is reached or descriptors ran
// out; bridge thread.
void accept_next(std::shared_ptr<BridgeState> const& state);

// One open connection, counted toward the cap until it is destroyed, on any
// thread; moves with the socket when a request upgrades.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<BridgeState> const& state);
    ~ConnectionSlot();
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : m_state(std::exchange(other.m_state, {}))
    {
    }
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(ConnectionSlot const&) = delete;
    ConnectionSlot& operator=(ConnectionSlot const&) = delete;

private:
    std::weak_ptr<BridgeState> m_state;
};

// What one connection holds of requests and messages not yet whole, counted
// in the bridge's total.
class UnfinishedBytes {
public:
    explicit UnfinishedBytes(std::shared_ptr<BridgeState> state)
        : m_state(std::move(state))
    {
    }
    ~UnfinishedBytes() { set(0); }
    UnfinishedBytes(UnfinishedBytes const&) = delete;
    UnfinishedBytes& operator=(UnfinishedBytes const&) = delete;

    // False when this connection grew and the total is past the limit.
    bool set(std::size_t bytes);

private:
    std::shared_ptr<BridgeState> m_state;
    std::size_t m_bytes { 0 };
};

// A timer whose handler runs for its latest arming only: a wait that had
// already expired when the timer was re-armed or cancelled is dropped.
class Deadline {
public:
    explicit Deadline(asio::io_context& io)
        : m_timer(io)
    {
    }

    // `fn` must keep the owner of this deadline alive.
    template<typename F>
    void arm(std::chrono::steady_clock::duration after, F fn)
    {
        auto generation = ++m_generation;
        m_timer.expires_after(after);
        m_timer.async_wait([this, generation, fn = std::move(fn)](asio::error_code ec) mutable {
            if (!ec && generation == m_generation)
                fn();
        });
    }

    void cancel()
    {
        ++m_generation;
        m_timer.cancel();
    }

private:
    asio::steady_timer m_timer;
    std::uint64_t m_generation { 0 };
};

} // namespace shell::headless
