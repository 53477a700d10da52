// What the headless tests share: a fake core that records what reaches it, a
// running backend on a thread of its own, and small blocking HTTP and
// WebSocket clients.
#pragma once

#include <shell/headless/backend.hpp>

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace headless_test {

using shell::Json;

struct SeenCall {
    std::string command;
    shell::Payload payload;
    std::string window_label;
    std::string webview_label;
    shell::PageOrigin origin;
    std::vector<std::string> duplicate_keys;
};

struct SeenEvent {
    std::string label;
    shell::WindowEventKind kind;
};

// Answers: "echo" with its args, "origin" with how the call was classified,
// "later" from another thread, "hold" only when released, anything else with
// an error. Prevents the close of the window labelled "keep".
class FakeHost final : public shell::platform::Host {
public:
    ~FakeHost() override;

    void handle_invoke(shell::Invoke call) override;
    void handle_window_event(std::string_view label, shell::WindowEvent& event) override;
    void handle_page_reset(std::string_view webview_label) override;
    void handle_tray_event(shell::TrayEvent const& event) override { tray_events.push_back(event); }
    std::vector<shell::TrayEvent> tray_events;
    shell::PageResponse serve(std::string_view request_path) const override;
    shell::Context const& context() const override { return m_context; }

    std::vector<SeenCall> calls() const;
    std::vector<SeenEvent> events() const;
    std::vector<std::string> page_resets() const;
    std::vector<std::string> served_paths() const;
    // The "hold" calls not yet released: how many, and how many of them a
    // peer still waits for.
    std::size_t held() const;
    std::size_t held_wanted() const;
    // Answers every held call with null.
    void release_held();

    // Blocks until the predicate holds over what was seen so far; fails the
    // test and returns after k_answer_timeout.
    void wait_until(std::function<bool()> const& predicate) const;

private:
    void notify();

    shell::Context m_context;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SeenCall> m_calls;
    std::vector<SeenEvent> m_events;
    std::vector<std::string> m_resets;
    mutable std::vector<std::string> m_served;
    std::uint64_t m_generation { 0 };
    std::vector<std::thread> m_workers;
    std::vector<shell::Responder> m_held;
};

// The backend running on a thread of its own (that thread is its main
// thread), with the windows "main", "prompt" (hidden) and "keep".
class Running {
public:
    explicit Running(FakeHost& host, shell::headless::Options options = {}, std::vector<std::string> page_scripts = {});
    ~Running();

    shell::headless::HeadlessBackend& backend() { return *m_backend; }
    std::uint16_t port() const { return m_port; }
    std::string const& token() const { return m_token; }
    std::string const& ready_line() const { return m_ready_line; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Runs fn on the backend's main thread and waits for it.
    template<typename F>
    auto on_main(F fn) -> std::invoke_result_t<F>
    {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(fn));
        auto result = task->get_future();
        m_backend->post([task] { (*task)(); });
        return result.get();
    }

private:
    std::unique_ptr<shell::headless::HeadlessBackend> m_backend;
    std::thread m_thread;
    std::string m_ready_line;
    std::uint16_t m_port { 0 };
    std::string m_token;
};

struct HttpReply {
    int status { 0 };
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    std::optional<std::string> header(std::string const& lower_name) const;
};

enum class ExpectBody {
    Yes,
    No, // the answer to a HEAD request
};

// How long a test waits for the bridge before it counts as not answering.
constexpr std::chrono::seconds k_answer_timeout { 30 };

// One TCP connection to the bridge, blocking. A read that waits past
// k_answer_timeout fails the test and reads as closed.
class Client {
public:
    explicit Client(std::uint16_t port);

    // False when the connection failed before everything was written.
    bool write(std::string_view bytes);
    HttpReply read_response(ExpectBody expect = ExpectBody::Yes);
    // Reads until the server closes; answers what arrived meanwhile.
    std::string read_until_closed();
    // At least `count` bytes from what was read or arrives.
    std::string read_exactly(std::size_t count);
    // Nothing arrived, and the server did not close, for this long.
    bool quiet_for(std::chrono::milliseconds wait);

private:
    void fill();

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket { m_io };
    std::string m_buffer;
    bool m_closed { false };
};

std::string http_request(std::string const& method, std::string const& target,
    std::vector<std::pair<std::string, std::string>> const& headers = {}, std::string const& body = {});

// One request on a fresh connection.
HttpReply fetch(std::uint16_t port, std::string const& method, std::string const& target,
    std::vector<std::pair<std::string, std::string>> const& headers = {}, std::string const& body = {});

// A control request with the given token.
HttpReply control(Running const& running, std::string const& method, std::string const& route, Json const& body = nullptr);

enum class Fin {
    Yes,
    No,
};

enum class Mask {
    Yes,
    No,
};

struct WsFrame {
    bool fin { true };
    std::uint8_t opcode { 0 };
    std::string payload;
};

// An upgrade request's path and query exactly as given.
struct RawTarget {
    std::string value;
};

class WsClient {
public:
    // Connects and upgrades as one of our pages: the label and the start
    // token in the query; `origin` empty sends no Origin header.
    WsClient(Running const& running, std::string const& label, std::string const& origin,
        std::string const& key = "dGhlIHNhbXBsZSBub25jZQ==");
    WsClient(std::uint16_t port, RawTarget const& target, std::string const& origin,
        std::string const& key = "dGhlIHNhbXBsZSBub25jZQ==");

    HttpReply const& handshake() const { return m_handshake; }

    // False when the connection failed before the frame was written.
    bool send_frame(std::uint8_t opcode, std::string_view payload, Fin fin = Fin::Yes, Mask mask = Mask::Yes);
    void send_text(std::string_view text) { send_frame(0x1, text); }
    // Any raw bytes, e.g. a frame header alone.
    bool send_raw(std::string_view bytes) { return m_client.write(bytes); }
    WsFrame read_frame();
    // The next text frame, as JSON.
    Json read_json();
    // The next frame must be a close; answers its code.
    std::uint16_t read_close_code();
    // What arrives until the server ends the TCP connection.
    std::string read_until_closed() { return m_client.read_until_closed(); }
    bool quiet_for(std::chrono::milliseconds wait) { return m_client.quiet_for(wait); }

private:
    Client m_client;
    HttpReply m_handshake;
};

} // namespace headless_test
