/*
 * Plays scripted HTTP replies over real loopback sockets, with one thread accepting and one more
 * for each connection. A connection's thread reads a single request, records it, takes the next
 * queued reply or the default, sends the head, then goes through the steps and closes. One mutex
 * guards the queue, the recorded requests, the counters and the list of open sockets, and one
 * condition variable tells waiting tests and stalled connections of changes. A reply meant for a
 * certain request must be queued before that request has been read.
 */
#include "provider_double.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace test_support {

namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Header names match in any ASCII letter case, so Content-Length equals content-length.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process.
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // send may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

int listen_on_loopback(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // With a repeated header the first one sent wins.
    for (auto const& [key, value] : headers) {
        if (same_name(key, name))
            return value;
    }
    return std::nullopt;
}

ScriptedReply ScriptedReply::stream(std::vector<std::string> pieces, int status)
{
    ScriptedReply reply;
    reply.status = status;
    // No content length is set, so the client finds the end of the body by the connection closing.
    reply.headers = { { "Content-Type", "text/event-stream" } };
    for (auto& piece : pieces)
        reply.steps.emplace_back(Write { std::move(piece) });
    return reply;
}

ScriptedReply ScriptedReply::document(int status, std::string body, std::string content_type)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers = { { "Content-Type", std::move(content_type) } };
    // The size has to be read before the body is moved into the step.
    reply.content_length = body.size();
    reply.steps.emplace_back(Write { std::move(body) });
    return reply;
}

ScriptedReply& ScriptedReply::write(std::string bytes)
{
    steps.emplace_back(Write { std::move(bytes) });
    return *this;
}

ScriptedReply& ScriptedReply::stall()
{
    steps.emplace_back(Stall {});
    return *this;
}

ScriptedReply& ScriptedReply::write_in_pieces(std::string_view bytes, std::size_t size)
{
    // Ten bytes with size 4 give pieces of 4, 4 and 2. The size must be at least 1, as it is what
    // moves the loop on.
    for (std::size_t at = 0; at < bytes.size(); at += size)
        steps.emplace_back(Write { std::string(bytes.substr(at, size)) });
    return *this;
}

std::vector<std::string> cut_at(std::string_view body, std::vector<std::size_t> const& offsets)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto offset : offsets) {
        // Offsets that would make an empty piece or lie outside the body are skipped: "abcdef" cut
        // at 2, 2 and 9 gives "ab" and "cdef".
        if (offset <= start || offset >= body.size())
            continue;
        pieces.emplace_back(body.substr(start, offset - start));
        start = offset;
    }
    pieces.emplace_back(body.substr(start));
    return pieces;
}

ProviderDouble::ProviderDouble()
{
    // The socket listens before the thread starts, so clients can connect as soon as the
    // constructor returns.
    m_listener = listen_on_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

ProviderDouble::~ProviderDouble()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_released = true;
        // Wakes connections blocked in a read; their threads then end.
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    // Once the acceptor has ended, no connection thread can be added, so the list taken below is
    // complete.
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // The threads are joined without the lock, because each needs it to finish.
        connections.swap(m_connections);
    }
    for (auto& thread : connections)
        thread.join();
}

std::string ProviderDouble::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void ProviderDouble::queue(ScriptedReply reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void ProviderDouble::set_default(ScriptedReply reply)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

void ProviderDouble::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

bool ProviderDouble::wait_for_stalls(std::size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_mutex);
    // Counts run from the object's creation and are not reset, so a second wait must ask for the
    // total. False means the deadline passed.
    return m_changed.wait_for(lock, deadline, [&] { return m_stalls >= count; });
}

bool ProviderDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

std::vector<RecordedRequest> ProviderDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ProviderDouble::accept_loop()
{
    for (;;) {
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(m_mutex);
        // Checked under the lock the destructor takes: a new socket is either listed in time for
        // its shutdown there, or closed here.
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0)
            continue;
        // Without Nagle's delay, small pieces are not held back and merged while earlier ones
        // await acknowledgement.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

ScriptedReply ProviderDouble::take_reply()
{
    std::lock_guard lock(m_mutex);
    // The default is copied and can answer any number of requests; a queued reply is used up.
    if (m_queue.empty())
        return m_default;
    auto reply = std::move(m_queue.front());
    m_queue.pop_front();
    return reply;
}

bool ProviderDouble::wait_for_closed_stalls(std::size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_closed_stalls >= count; });
}

bool ProviderDouble::wait_for_release(int fd)
{
    std::unique_lock lock(m_mutex);
    // The stall counts even if release() was called earlier, when the loop below is skipped.
    ++m_stalls;
    m_changed.notify_all();
    while (!m_released) {
        // The request has been read whole: anything the socket reports now is the client's close.
        pollfd peer { fd, POLLRDHUP, 0 };
        if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            ++m_closed_stalls;
            m_changed.notify_all();
            return false;
        }
        // The condition variable cannot watch a socket, so the wait wakes every 10 ms to poll
        // again. It also gives up the lock meanwhile.
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void ProviderDouble::serve(int fd)
{
    auto finish = [&](bool reset) {
        if (reset) {
            // Lingering for zero seconds makes close drop unsent data and send a reset.
            linger hard { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
            ::shutdown(fd, SHUT_WR);
            // Let the client read to the end before the socket goes away.
            char sink[256];
            // Ends when the client closes, or when the destructor shuts the socket down.
            while (::recv(fd, sink, sizeof sink, 0) > 0) { }
        }
        std::lock_guard lock(m_mutex);
        // Unlisting and closing under one lock keeps the destructor from shutting down a
        // descriptor number that has since been reused.
        std::erase(m_open_fds, fd);
        ::close(fd);
    };

    std::string buffer;
    std::size_t head_end = std::string::npos;
    char chunk[16384];
    // The whole buffer is searched after each read, so a blank line split between two reads is
    // still found.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return finish(false);
        buffer.append(chunk, std::size_t(got));
    }

    RecordedRequest request;
    // Keeps the last header's line end but not the blank line. For "GET / HTTP/1.1", then "A: b",
    // head_end is 20, the head has 22 bytes and the body starts at 24. Each header line thus ends
    // in CR LF, which the loop below relies on.
    request.head = buffer.substr(0, head_end + 2);
    std::string_view head = request.head;
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto space = request_line.find(' ');
    request.method = std::string(request_line.substr(0, space));
    auto target = request_line.substr(space + 1);
    request.path = std::string(target.substr(0, target.find(' ')));
    // Without a Content-Length header, the body is just what arrived along with the head.
    std::size_t content_length = 0;
    for (auto at = line_end + 2; at < head.size();) {
        auto end = head.find("\r\n", at);
        auto line = head.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        if (same_name(line.substr(0, colon), "content-length"))
            content_length = std::stoul(std::string(value));
    }
    request.body = buffer.substr(head_end + 4);
    // A client that closes early still gets its request recorded, with the shorter body.
    while (request.body.size() < content_length) {
        auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        request.body.append(chunk, std::size_t(got));
    }
    {
        // Recorded before any reply byte goes out, so a client holding an answer already finds its
        // request in requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();

    auto reply = take_reply();
    // The client is connected but sees not even a status line until the release. If it leaves
    // first, the reply is dropped.
    if (reply.stall_before_head && !wait_for_release(fd))
        return finish(true);
    std::string reason = reply.reason.empty() ? (reply.status >= 200 && reply.status < 300 ? "OK" : "Status") : reply.reason;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    for (auto const& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.content_length)
        out += "Content-Length: " + std::to_string(*reply.content_length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out))
        return finish(true);
    for (auto const& step : reply.steps) {
        if (std::holds_alternative<ScriptedReply::Stall>(step)) {
            if (!wait_for_release(fd))
                return finish(true);
            // A stall skips the gap, which follows writes only.
            continue;
        }
        if (!send_all(fd, std::get<ScriptedReply::Write>(step).bytes))
            return finish(true);
        if (reply.gap.count() > 0)
            std::this_thread::sleep_for(reply.gap);
    }
    finish(reply.reset_at_end);
}

RefusingPort::RefusingPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so the system picks a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    ::close(m_fd);
}

} // namespace test_support
