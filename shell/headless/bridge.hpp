// The loopback bridge: pages over HTTP, the page protocol over WebSocket, and
// the token-guarded control endpoint, served by one asio thread of its own.
#pragma once

#include "window_records.hpp"

#include <shell/headless/backend.hpp>
#include <shell/platform/backend.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace shell::headless {

// The routes below /__control/, by method and path.
class ControlRoutes {
public:
    struct Lookup {
        std::optional<ControlHandler> handler;
        bool path_known { false }; // another method has the path: 405, not 404
    };

    void add(std::string method, std::string path, ControlHandler handler);
    Lookup find(std::string_view method, std::string_view path) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, ControlHandler> m_routes;
};

struct BridgeLinks {
    platform::Host* host { nullptr };
    std::function<void(std::function<void()>)> post_main;
    std::shared_ptr<WindowRecords> records;
    std::shared_ptr<ControlRoutes> routes;
    // The services' page scripts, joined; empty for none.
    std::shared_ptr<std::string const> page_scripts;
};

struct BridgeState;

class Bridge {
public:
    // Listens on 127.0.0.1 at a free port and starts the bridge thread.
    static std::expected<std::unique_ptr<Bridge>, std::string> start(BridgeLinks links, BridgeLimits limits,
        std::string token);

    ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    // Closes every connection and joins the thread; later calls do nothing.
    void stop();

    std::uint16_t port() const;
    std::string const& origin() const;
    std::string const& token() const;

    // Any thread; in the order of the calls from one thread.
    void push(std::string label, std::string message);
    // The window went away: its pages' connections close.
    void close_pages(std::string label);

private:
    explicit Bridge(std::shared_ptr<BridgeState> state);

    std::shared_ptr<BridgeState> m_state;
    std::thread m_thread;
    bool m_stopped { false };
};

} // namespace shell::headless
