// One accepted connection while it speaks HTTP: pages, the page scripts, the
// control endpoint, and the upgrade to the page protocol.
#pragma once

#include "bridge_state.hpp"
#include "http.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace shell::headless {

class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<BridgeState> state, asio::ip::tcp::socket socket, ConnectionSlot slot);

    void start() { expect_request(); }
    void close_now() override;
    void respond(HttpResponse const& response, Body body, Connection connection);

private:
    enum class Waiting {
        Request, // for the peer to send one, whole
        Other,   // for an answer to be written, or the peer to close
    };

    void expect_request();
    void await_peer(Waiting waiting);
    void on_deadline();
    void read();
    void process();
    void drain();
    void drain_more();
    void handle(HttpRequest request);
    void serve_page(HttpRequest const& request, Connection connection);
    void serve_page_scripts(HttpRequest const& request, Connection connection);
    void upgrade(HttpRequest const& request);
    void control(HttpRequest request, Connection connection);

    std::shared_ptr<BridgeState> m_state; // before the socket: it owns the loop the socket uses
    asio::ip::tcp::socket m_socket;
    ConnectionSlot m_slot;
    UnfinishedBytes m_unfinished;
    Deadline m_deadline;
    Waiting m_waiting { Waiting::Request };
    HttpRequestReader m_reader;
    std::array<char, 16 * 1024> m_chunk {};
    std::size_t m_drained { 0 };
    bool m_ending { false }; // an answer that ends the connection is on its way
};

} // namespace shell::headless
