// One upgraded connection: the page protocol for the window of one label.
#pragma once

#include "bridge_state.hpp"
#include "websocket.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::headless {

enum class Standing {
    OwnPage, // our origin, and its window existed at the upgrade: gets pushes
    Other,   // our origin, no such window: its calls reach the authority as foreign
};

class WsSession final : public Closable, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(std::shared_ptr<BridgeState> state, asio::ip::tcp::socket socket, ConnectionSlot slot,
        std::string label, std::string origin, Standing standing);

    // Sends the handshake answer, then reads; `leftover` is what came after
    // the upgrade request.
    void start(std::string handshake, std::string leftover);

    ~WsSession() override;

    void send_text(std::string_view text);
    // Our close frame; the connection ends once the peer answers it, or after
    // the request time-out.
    void close_with(std::uint16_t code, std::string_view reason);
    void close_now() override;

private:
    enum class Phase {
        Open,
        Closing, // our close frame is queued; only the peer's close still counts
        Finished,
    };

    void read();
    void process();
    void take(Frame frame);
    void on_message(std::string const& text);
    void queue(std::string bytes);
    void write_next();
    void watch(std::chrono::steady_clock::duration after);
    void on_watch();
    void finish();

    std::shared_ptr<BridgeState> m_state; // before the socket: it owns the loop the socket uses
    asio::ip::tcp::socket m_socket;
    ConnectionSlot m_slot;
    UnfinishedBytes m_unfinished;
    Deadline m_deadline;
    std::string m_label;
    std::string m_origin;
    bool m_own_page;
    MessageAssembler m_assembler;
    std::string m_buffer;
    std::array<char, 16 * 1024> m_chunk {};
    std::deque<std::string> m_writes;
    std::size_t m_queued { 0 }; // bytes in m_writes, also counted in the bridge's total
    std::shared_ptr<CallsInFlight> m_calls { std::make_shared<CallsInFlight>() };
    // Held while the peer can read answers; the calls' responders watch it,
    // so work still queued for a peer that went is dropped.
    std::shared_ptr<void const> m_alive { std::make_shared<char>() };
    bool m_writing { false };
    Phase m_phase { Phase::Open };
    bool m_peer_closed { false };
    std::chrono::steady_clock::time_point m_last_heard;
    std::optional<std::chrono::steady_clock::time_point> m_pong_due;
};

} // namespace shell::headless
