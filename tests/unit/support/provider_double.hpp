// A loopback stand-in for the model providers: an HTTP/1.1 server on
// 127.0.0.1 (a free port) that records every request and answers each with a
// scripted reply, written in the pieces the script gives (so a line, a UTF-8
// sequence or a CR LF pair can be cut anywhere), with stalls that the test
// releases, and a clean close or a reset at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace test_support {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string head; // request line and headers, byte for byte
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;

    std::optional<std::string> header(std::string_view name) const; // any letter case
};

struct ScriptedReply {
    struct Write {
        std::string bytes;
    };
    struct Stall { }; // waits until the test calls release() or the client closes the connection
    using Step = std::variant<Write, Stall>;

    int status { 200 };
    std::string reason; // empty: "OK" for 2xx, else "Status"
    std::vector<std::pair<std::string, std::string>> headers;
    // Set: a Content-Length header with this value (which may promise more
    // than is written). Unset: the body runs until the connection closes.
    std::optional<std::size_t> content_length;
    bool stall_before_head { false };
    std::vector<Step> steps;
    bool reset_at_end { false }; // end with a TCP reset instead of a clean close
    std::chrono::microseconds gap { 0 }; // pause after every write

    // A text/event-stream reply of these body pieces.
    static ScriptedReply stream(std::vector<std::string> pieces, int status = 200);
    // One body with a Content-Length, written at once.
    static ScriptedReply document(int status, std::string body, std::string content_type = "application/json");

    ScriptedReply& write(std::string bytes);
    ScriptedReply& stall();
    // The bytes cut into pieces of `size` bytes (the last may be shorter).
    ScriptedReply& write_in_pieces(std::string_view bytes, std::size_t size);
};

// The body cut at the given offsets (ascending, inside the body).
std::vector<std::string> cut_at(std::string_view body, std::vector<std::size_t> const& offsets);

class ProviderDouble {
public:
    ProviderDouble();
    ~ProviderDouble();
    ProviderDouble(ProviderDouble const&) = delete;
    ProviderDouble& operator=(ProviderDouble const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string origin() const; // "http://127.0.0.1:<port>"

    // Replies are taken in the order queued; with none queued, the default.
    void queue(ScriptedReply reply);
    void set_default(ScriptedReply reply);

    // Opens every stall, present and future.
    void release();
    // Waits (up to the deadline) until this many stalls have been reached.
    bool wait_for_stalls(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Waits until clients have closed this many connections during a stall.
    bool wait_for_closed_stalls(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));

    std::vector<RecordedRequest> requests() const;

private:
    void accept_loop();
    void serve(int fd);
    ScriptedReply take_reply();
    // False when the client closed the connection meanwhile.
    bool wait_for_release(int fd);

    int m_listener { -1 };
    std::uint16_t m_port { 0 };
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping { false };
    bool m_released { false };
    std::size_t m_stalls { 0 };
    std::size_t m_closed_stalls { 0 };
    std::deque<ScriptedReply> m_queue;
    ScriptedReply m_default;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open_fds;
};

// A loopback port that refuses connections: bound but never listening, and
// held for the object's life so that no other socket can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(RefusingPort const&) = delete;
    RefusingPort& operator=(RefusingPort const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd { -1 };
    std::uint16_t m_port { 0 };
};

} // namespace test_support
