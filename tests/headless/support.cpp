/*
 * Lets tests drive the headless backend from outside: it runs on its own thread with a recording
 * host behind it, while blocking loopback sockets speak HTTP and WebSocket to it. Host callbacks
 * record what they saw under one mutex, and most then bump a generation counter that wait_until
 * sleeps on between looks at its predicate. HTTP helpers open a connection per request, and the
 * WebSocket client layers its handshake and frames on the same buffered reader. A read that fails
 * or times out marks the client closed, which ends the read loops with whatever had arrived.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace headless_test {

using asio::ip::tcp;

// Joins the threads started by the "later" command, since destroying a joinable std::thread ends
// the process. No lock is taken, so the backend must have stopped calling this host by now.
FakeHost::~FakeHost()
{
    for (auto& worker : m_workers)
        worker.join();
}

// Records the call before answering it, so a test can wait for a call whose answer is still
// pending. The lock is confined to its own block because notify() takes the same mutex. The
// command name then picks the way of answering, and an unknown one is rejected.
void FakeHost::handle_invoke(shell::Invoke call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(SeenCall { call.command, call.payload, call.window_label, call.webview_label, call.origin, call.duplicate_keys });
    }
    notify();
    if (call.command == "echo") {
        // Raw bytes come back as text inside an object, so a payload of abc answers
        // {"bytes":"abc"}, while a JSON payload comes back unchanged.
        if (auto const* bytes = std::get_if<shell::Bytes>(&call.payload)) {
            call.responder.resolve(Json { { "bytes", std::string(bytes->data.begin(), bytes->data.end()) } });
            return;
        }
        call.responder.resolve(std::get<Json>(call.payload));
        return;
    }
    if (call.command == "origin") {
        call.responder.resolve(Json { { "local", call.origin.is_local() }, { "url", call.origin.url } });
        return;
    }
    // Answers from a thread of its own, so the reply reaches the backend from outside its main
    // thread. The lock guards the list of workers.
    if (call.command == "later") {
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([responder = std::move(call.responder)]() mutable { responder.resolve("later"); });
        return;
    }
    if (call.command == "hold") {
        std::lock_guard lock(m_mutex);
        // The notice for this call went out before this push, so a wait on held() may first look
        // too early and see it on a later look.
        m_held.push_back(std::move(call.responder));
        return;
    }
    call.responder.reject("Command " + call.command + " not found");
}

std::size_t FakeHost::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

std::size_t FakeHost::held_wanted() const
{
    std::lock_guard lock(m_mutex);
    return std::ranges::count_if(m_held, [](shell::Responder const& responder) { return responder.wanted(); });
}

// Empties the list under the lock but answers outside it, so no responder runs while the mutex is
// held. held() can therefore read zero before the last answer is out.
void FakeHost::release_held()
{
    std::vector<shell::Responder> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }
    for (auto& responder : held)
        responder.resolve(nullptr);
    notify();
}

void FakeHost::handle_window_event(std::string_view label, shell::WindowEvent& event)
{
    // The veto is set before the event is recorded, so a test that sees the close request knows
    // the decision has been made. Other windows, and other events of this one, pass untouched.
    if (label == "keep" && event.kind() == shell::WindowEventKind::CloseRequested)
        event.prevent_close();
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(SeenEvent { std::string(label), event.kind() });
    }
    notify();
}

void FakeHost::handle_page_reset(std::string_view webview_label)
{
    {
        std::lock_guard lock(m_mutex);
        m_resets.emplace_back(webview_label);
    }
    notify();
}

// Any path other than the two named ones gets the main page, so nothing is ever missing. Serving
// sends no notice, and a wait on served_paths() relies on the periodic look.
shell::PageResponse FakeHost::serve(std::string_view request_path) const
{
    {
        std::lock_guard lock(m_mutex);
        m_served.emplace_back(request_path);
    }
    // An upper-case HEAD tag whose attribute contains a ">": code that looks for "<head>"
    // literally, or stops at the first ">", would pick the wrong place.
    if (request_path == "/headed.html")
        return shell::PageResponse { "/headed.html", "<!DOCTYPE html><html lang=\"en\"><HEAD data-x=\">\"><title>t</title></HEAD></html>",
            "text/html; charset=utf-8", std::string("default-src 'self'; script-src 'self'") };
    if (request_path == "/plain.txt")
        return shell::PageResponse { "/plain.txt", "just text", "text/plain", std::nullopt };
    return shell::PageResponse { "/index.html", "<!doctype html><p>main</p>", "text/html",
        std::string("default-src 'self'; script-src 'self' 'sha256-abc='") };
}

std::vector<SeenCall> FakeHost::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<SeenEvent> FakeHost::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> FakeHost::page_resets() const
{
    std::lock_guard lock(m_mutex);
    return m_resets;
}

std::vector<std::string> FakeHost::served_paths() const
{
    std::lock_guard lock(m_mutex);
    return m_served;
}

void FakeHost::wait_until(std::function<bool()> const& predicate) const
{
    // The predicate reads through the accessors, which take the lock themselves,
    // so a change is noticed by its generation rather than under one lock; it
    // is looked at again now and then too, for what changes without a notice.
    auto const deadline = std::chrono::steady_clock::now() + k_answer_timeout;
    for (;;) {
        // Read before the predicate is tried. A change that lands between the failed look and the
        // wait makes the numbers differ, so wait_for returns at once instead of sleeping through
        // it.
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(m_mutex);
            seen = m_generation;
        }
        if (predicate())
            return;
        // Checked after the predicate, so even a late wake-up gets one more look. The failure is
        // not fatal: the caller carries on after this returns.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "what the test waited for did not happen within " << k_answer_timeout.count() << " s";
            return;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_generation != seen; });
    }
}

// The counter changes under the mutex, so a waiter cannot miss it between its check and its sleep.
// Callers must not hold the mutex.
void FakeHost::notify()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

// Starts the backend and returns once its ready line has arrived; only then are the port and token
// read. The three windows are created in the ready callback, which run() serves before announcing,
// so they exist by the time a test connects. The host is held by reference and must outlive this
// object.
Running::Running(FakeHost& host, shell::headless::Options options, std::vector<std::string> page_scripts)
{
    auto ready = std::make_shared<std::promise<std::string>>();
    auto announced = ready->get_future();
    options.announce = [ready](std::string const& line) { ready->set_value(line); };
    m_backend = std::make_unique<shell::headless::HeadlessBackend>(std::move(options));
    m_backend->set_page_scripts(std::move(page_scripts));
    m_thread = std::thread([this, &host] {
        m_backend->run(host, [this] {
            shell::WindowDefinition main { .label = "main", .url = "index.html", .title = "Main" };
            shell::WindowDefinition prompt { .label = "prompt", .url = "prompt.html", .visible = false };
            shell::WindowDefinition keep { .label = "keep", .url = "index.html", .focus = false };
            for (auto const& definition : { main, prompt, keep })
                EXPECT_TRUE(m_backend->create_window(definition).has_value());
        });
    });
    m_ready_line = announced.get();
    m_port = m_backend->port();
    m_token = m_backend->token();
}

// join() would block for good without the quit before it. The backend is still alive here, as
// members are destroyed after this body.
Running::~Running()
{
    m_backend->quit(0);
    m_thread.join();
}

// The name must be given in lower case, because read_response stores names that way.
std::optional<std::string> HttpReply::header(std::string const& lower_name) const
{
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

// This form of connect throws on failure, so a refused connection ends the test here.
Client::Client(std::uint16_t port)
{
    m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
}

// Sends all the bytes or returns false, for instance when the peer has already gone.
bool Client::write(std::string_view bytes)
{
    asio::error_code ec;
    asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

namespace {

// Whether the socket has something to read (data or its end) within the wait.
bool readable_within(int fd, std::chrono::milliseconds wait)
{
    pollfd entry { fd, POLLIN, 0 };
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        // An interrupted poll is tried again with the full wait. Zero means the time ran out; an
        // end of stream counts as readable, so the following read reports it.
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

} // namespace

// Each call either adds bytes to the buffer or marks the client closed, which is what lets the
// callers' loops end. Bytes already buffered stay readable after a close.
void Client::fill()
{
    if (!readable_within(m_socket.native_handle(), k_answer_timeout)) {
        ADD_FAILURE() << "the bridge neither answered nor closed within " << k_answer_timeout.count() << " s";
        m_closed = true;
        return;
    }
    std::array<char, 65536> chunk {};
    asio::error_code ec;
    auto n = m_socket.read_some(asio::buffer(chunk), ec);
    if (ec) {
        m_closed = true;
        return;
    }
    m_buffer.append(chunk.data(), n);
}

// True only if nothing is buffered, the connection is open and nothing arrives in time. Whatever
// does arrive is taken into the buffer, so a later read still finds it.
bool Client::quiet_for(std::chrono::milliseconds wait)
{
    if (!m_buffer.empty() || m_closed)
        return false;
    if (!readable_within(m_socket.native_handle(), wait))
        return true;
    fill();
    return false;
}

// Returns fewer bytes only if the connection closed first. Anything beyond the count stays
// buffered for the next read.
std::string Client::read_exactly(std::size_t count)
{
    while (m_buffer.size() < count && !m_closed)
        fill();
    auto n = std::min(count, m_buffer.size());
    auto out = m_buffer.substr(0, n);
    m_buffer.erase(0, n);
    return out;
}

HttpReply Client::read_response(ExpectBody expect)
{
    HttpReply reply;
    std::size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        // Closed before a whole head came: the reply goes back without headers or body.
        if (m_closed)
            return reply;
        fill();
    }
    // Keeps the line break of the last header, so each line in the loop below ends in one, but
    // drops the blank line from the buffer. With "HTTP/1.1 200 OK", "A: b" and a blank line, end
    // is 21: head takes 23 bytes and 25 leave the buffer.
    std::string head = m_buffer.substr(0, end + 2);
    m_buffer.erase(0, end + 4);
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    reply.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        auto next = head.find("\r\n", pos);
        auto line = head.substr(pos, next - pos);
        pos = next + 2;
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        reply.headers[name] = value;
    }
    // After a 101 the bytes that follow are WebSocket frames and must stay in the buffer. The
    // caller passes No for HEAD, whose reply may state a length without sending a body. A missing
    // length counts as zero.
    if (expect == ExpectBody::Yes && reply.status != 101) {
        auto length = std::stoul(reply.header("content-length").value_or("0"));
        reply.body = read_exactly(length);
    }
    return reply;
}

// Also ends on a timeout, which fill() reports as a failure and treats as a close.
std::string Client::read_until_closed()
{
    while (!m_closed)
        fill();
    return std::exchange(m_buffer, {});
}

std::string http_request(std::string const& method, std::string const& target,
    std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body)
{
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (auto const& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    // An empty body sends no length at all, so a request without a body looks like a plain GET.
    if (!body.empty())
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

HttpReply fetch(std::uint16_t port, std::string const& method, std::string const& target,
    std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body)
{
    Client client(port);
    client.write(http_request(method, target, headers, body));
    return client.read_response(method == "HEAD" ? ExpectBody::No : ExpectBody::Yes);
}

// A null body becomes an empty one, not the text "null".
HttpReply control(Running const& running, std::string const& method, std::string const& route, Json const& body)
{
    return fetch(running.port(), method, "/__control/" + route, { { "Authorization", "Bearer " + running.token() } },
        body.is_null() ? std::string {} : body.dump());
}

// The label goes into the query as it stands, so it must already be valid there.
WsClient::WsClient(Running const& running, std::string const& label, std::string const& origin, std::string const& key)
    : WsClient(running.port(), RawTarget { "/__bridge?label=" + label + "&token=" + running.token() }, origin, key)
{
}

// Sends the upgrade request and keeps the reply without judging it, so a test can also inspect a
// refusal. Frames that arrive right behind the handshake wait in the client's buffer.
WsClient::WsClient(std::uint16_t port, RawTarget const& target, std::string const& origin, std::string const& key)
    : m_client(port)
{
    std::vector<std::pair<std::string, std::string>> headers {
        { "Upgrade", "websocket" },
        { "Connection", "keep-alive, Upgrade" },
        { "Sec-WebSocket-Key", key },
        { "Sec-WebSocket-Version", "13" },
    };
    if (!origin.empty())
        headers.emplace_back("Origin", origin);
    m_client.write(http_request("GET", target.value, headers));
    m_handshake = m_client.read_response();
}

// Builds one frame by hand, so tests can also send fragments and unmasked frames. Lengths up to
// 125 fit the second byte, up to 65535 take two more bytes, and longer ones eight, high byte
// first. A masked final text frame of 300 bytes starts 0x81, 0xFE, 0x01, 0x2C.
bool WsClient::send_frame(std::uint8_t opcode, std::string_view payload, Fin fin, Mask mask)
{
    std::string frame;
    frame.push_back(static_cast<char>((fin == Fin::Yes ? 0x80 : 0x00) | opcode));
    std::uint8_t mask_bit = mask == Mask::Yes ? 0x80 : 0x00;
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(mask_bit | payload.size()));
    } else if (payload.size() <= 0xffff) {
        frame.push_back(static_cast<char>(mask_bit | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff));
    }
    // The protocol requires clients to mask, so this path produces a frame that a server has to
    // refuse.
    if (mask == Mask::No) {
        frame.append(payload);
        return m_client.write(frame);
    }
    static thread_local std::mt19937 random { std::random_device {}() };
    std::array<char, 4> key {};
    for (auto& byte : key)
        byte = static_cast<char>(random() & 0xff);
    frame.append(key.data(), key.size());
    // The four key bytes repeat over the payload, and the same XOR restores it at the other end.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return m_client.write(frame);
}

WsFrame WsClient::read_frame()
{
    WsFrame frame;
    auto head = m_client.read_exactly(2);
    // Real opcodes are cut to four bits below, so 0xff cannot be mistaken for one that was
    // received.
    if (head.size() < 2)
        return WsFrame { true, 0xff, {} }; // closed without a frame
    frame.fin = (static_cast<std::uint8_t>(head[0]) & 0x80) != 0;
    frame.opcode = static_cast<std::uint8_t>(head[0]) & 0x0f;
    EXPECT_EQ(static_cast<std::uint8_t>(head[1]) & 0x80, 0) << "server frames are never masked";
    // The low seven bits are the length itself up to 125; 126 and 127 announce a longer field. The
    // bytes 0x01 and 0x2C after a 126 give 300.
    std::uint64_t length = static_cast<std::uint8_t>(head[1]) & 0x7f;
    if (length == 126) {
        auto ext = m_client.read_exactly(2);
        length = (std::uint64_t(static_cast<std::uint8_t>(ext[0])) << 8) | static_cast<std::uint8_t>(ext[1]);
    } else if (length == 127) {
        auto ext = m_client.read_exactly(8);
        length = 0;
        for (char c : ext)
            length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    frame.payload = m_client.read_exactly(length);
    return frame;
}

Json WsClient::read_json()
{
    auto frame = read_frame();
    // A peer slow to read (a loaded machine) is pinged meanwhile: answer as a browser does.
    while (frame.opcode == 0x9) {
        // A pong has to carry the payload of the ping it answers.
        send_frame(0xa, frame.payload);
        frame = read_frame();
    }
    EXPECT_EQ(frame.opcode, 0x1);
    // Parsing without exceptions yields a discarded value for bad text, so a closed connection
    // shows up as failed expectations rather than a throw.
    return Json::parse(frame.payload, nullptr, false);
}

// Returns 0 for a close frame without a code. Otherwise the code is the first two payload bytes,
// high byte first: 0x03 and 0xE8 give 1000.
std::uint16_t WsClient::read_close_code()
{
    auto frame = read_frame();
    EXPECT_EQ(frame.opcode, 0x8);
    if (frame.payload.size() < 2)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8)
        | static_cast<std::uint8_t>(frame.payload[1]));
}

} // namespace headless_test
