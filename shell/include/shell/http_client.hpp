// An HTTP client on libcurl: one request per client, the response head first,
// then the body whole (raw or decoded to UTF-8) or as a stream of byte chunks;
// or a request started with handlers that no thread of the caller waits for.
// Proxies come from the usual environment variables, TLS uses the system's
// trust store with peer and host checks always on, and a request has no
// time-out unless it asks for one. Failures are one-line descriptions that may
// be shown to the user: the kind of failure and, where known, the URL; never a
// header value.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace shell::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method { "POST" }; // "GET" or "POST" (any other is sent as a custom method)
    std::string url;
    std::vector<Header> headers; // sent in this order, after the client's own (Host, Accept)
    std::string body;            // sent for every method but GET
    // Unset means no limit of any kind: model requests wait as long as the
    // provider takes. Other callers bound the connection and the whole exchange.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;
    // Set: the transfer fails once no byte has moved for this long (downloads
    // that may take any time in all, but never stand still).
    std::optional<std::chrono::seconds> stall_timeout;
};

// The description a caller gives for a 2xx body that is not what it expects.
inline constexpr std::string_view k_body_decode_error = "error decoding response body";

struct BodyChunk {
    std::string bytes; // never empty
};
struct BodyFailure {
    std::string description;
};
struct BodyEnd { };
using BodyItem = std::variant<BodyChunk, BodyFailure, BodyEnd>;

// The status and the header fields of a response.
struct Head {
    std::uint16_t status { 0 };
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent

    // "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
    std::string status_text() const;
    // The last value of a header (name matched without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

enum class Flow {
    Continue,
    Stop, // close the connection; nothing more is reported
};

// Ends a started request from any thread, whatever it is waiting for (the
// head, a body that stays silent): the transfer thread is woken at once,
// closes the connection and reports on_end with k_cancelled_description.
class Cancellation {
public:
    void cancel();
    bool is_cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_cancelled { false };
};

// The failure that on_end reports for a cancelled request.
inline constexpr std::string_view k_cancelled_description = "request cancelled";

// What a started request reports, one call at a time, on the client's own
// transfer thread: on_head once the head has arrived, on_body for each piece
// of the body, then on_end once (a failure's description, or success). A
// request that gets no head reports only on_end; one refused before anything
// is sent reports it at once, on the calling thread. The handlers must not
// block: every started request and every response waits for them.
struct Handlers {
    std::function<Flow(Head const& head)> on_head;
    std::function<Flow(std::string_view bytes)> on_body;
    std::function<void(std::expected<void, std::string> outcome)> on_end;
    // Set: cancelling it ends the request (also before its head arrives).
    std::shared_ptr<Cancellation const> cancellation;
};

namespace detail {
struct Transfer;
}

// A response whose head has arrived. Dropping it closes the connection, also
// in the middle of the body. Used from one thread at a time.
class Response {
public:
    explicit Response(std::shared_ptr<detail::Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    std::uint16_t status() const;
    // "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
    std::string status_text() const;
    // The last value of a header (name matched without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::pair<std::string, std::string>> const& headers() const;

    // The body as it arrives: chunks of bytes, then exactly one end or failure.
    // Blocks until there is something to report; trailers are skipped.
    BodyItem next();
    // Every body byte not taken yet, or the read failure's description.
    std::expected<std::string, std::string> read_all();
    // read_all decoded to UTF-8 by decode_body with this response's Content-Type.
    std::expected<std::string, std::string> text();

private:
    std::shared_ptr<detail::Transfer> m_transfer;
};

// A client holds no connection beyond its own requests; make one per request
// when requests must not share a connection.
class Client {
public:
    Client();

    // Sends the request and waits for the response head (interim 1xx heads are
    // passed over). Fails with a description when no head arrives: the URL is
    // refused, a header value holds a control character (then nothing is
    // sent), the name cannot be resolved, the connection or TLS fails, or the
    // connection ends before the head.
    std::expected<Response, std::string> send(Request request) const;

    // Sends the request and returns at once; the handlers report what follows.
    // The same failures as send() end it before a head.
    void start(Request request, Handlers handlers) const;
};

// The standard reason phrase of a status code; none for a code without one.
std::optional<std::string_view> reason_phrase(int status);
// The code, a blank and its phrase, or "<unknown status code>" in its place.
std::string status_text(int status);

// A header field value may not hold CR, LF, NUL or any other control
// character, a tab included: our values are credentials and fixed texts, and a
// tab in a key is a pasting slip that the peer would take for white space.
bool is_valid_header_value(std::string_view value);

// The WHATWG decode of a body: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// decides the encoding, else the charset named by the Content-Type, else
// UTF-8. Malformed bytes become U+FFFD; an unknown charset label counts as none.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

// The charset parameter of a Content-Type value, as written (unquoted), or none.
std::optional<std::string> content_type_charset(std::string_view content_type);

} // namespace shell::http
