/*
 * Keeps one instance running and passes later launches to it. start works out a socket path in a
 * private folder; then claim, under a file lock, either connects to an instance listening there or
 * binds the socket itself. The first instance keeps a Listener, whose thread collects frames from
 * its peers and posts each hand-over to the main thread. A later one sends its arguments and
 * working directory through Connection, waits for a one-byte answer and exits. The lock puts
 * simultaneous starts in order, and a leftover socket file is replaced while it is held.
 */
#include <shell/app.hpp>
#include <shell/files.hpp>
#include <shell/services/single_instance.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace shell {

namespace instance {

namespace {

// Frame: magic, u32 count, then per text a u32 length and its bytes; the
// first text is the working directory, the rest the arguments.
constexpr char k_magic[4] = { 'M', 'V', 'X', '1' };
constexpr std::uint32_t k_max_texts = 4096;
constexpr std::uint32_t k_max_text_size = 1u << 20;
// Counts text bytes alone, not the length fields: eight texts of 1 MiB just fit, one more byte of
// text does not.
constexpr std::size_t k_max_frame_size = 8u << 20;
constexpr char k_ack = 'k';

std::string errno_text(int error)
{
    return std::strerror(error);
}

// Owns one descriptor and closes it when it goes out of scope; a negative value means none.
// release gives the descriptor away, which is how claim passes it on to objects that outlive the
// call.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;

    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

struct Address {
    sockaddr_un storage {};
    socklen_t length { 0 };
};

std::expected<Address, std::string> make_address(Endpoint const& endpoint)
{
    Address address;
    address.storage.sun_family = AF_UNIX;
    // The path and its terminating null must fit sun_path, 108 bytes on Linux, so 107 characters
    // is the most. storage starts zeroed, which supplies that null.
    std::size_t room = sizeof address.storage.sun_path;
    if (endpoint.address.empty() || endpoint.address.size() + 1 > room)
        return std::unexpected(fmt::format("the socket path {} is too long", endpoint.address));
    std::memcpy(address.storage.sun_path, endpoint.address.data(), endpoint.address.size());
    address.length = socklen_t(offsetof(sockaddr_un, sun_path) + endpoint.address.size() + 1);
    return address;
}

// The uid comes from the kernel, not from anything the peer sends.
std::expected<uid_t, std::string> peer_uid(int socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(fmt::format("cannot read the peer's credentials: {}", errno_text(errno)));
    return credentials.uid;
}

using Clock = std::chrono::steady_clock;

// One end time for a whole exchange: a peer that trickles its bytes gets no
// more time than one that stops.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds within)
        : m_end(Clock::now() + within)
    {
    }

    // Waits until the socket is ready for `events`; false once the time is up.
    bool wait(int socket, short events) const
    {
        for (;;) {
            // Rounded up: with 0.4 ms left a plain cast would give 0 and end the wait early. poll
            // runs for a minute at most per turn, and the loop then looks at the clock again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd ready { socket, events, 0 };
            int polled = ::poll(&ready, 1, int(std::min<long long>(left, 60'000)));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return false;
            // Also reached when the socket has failed or the peer has hung up; the send or recv
            // that follows reports it.
            if (polled > 0)
                return true;
        }
    }

private:
    Clock::time_point m_end;
};

bool write_all(int socket, void const* data, std::size_t size, Deadline const& deadline)
{
    auto const* bytes = static_cast<char const*>(data);
    while (size > 0) {
        if (!deadline.wait(socket, POLLOUT)) {
            // Set by hand because Connection::send builds its message from errno, and a wait that
            // ran out of time leaves none.
            errno = ETIMEDOUT;
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by default ends
        // the process. MSG_DONTWAIT leaves the waiting to Deadline, so a full buffer cannot block
        // past the end time.
        auto sent = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool read_all(int socket, void* data, std::size_t size, Deadline const& deadline)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        if (!deadline.wait(socket, POLLIN))
            return false;
        auto got = ::recv(socket, bytes, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means the peer closed before size bytes had come, which counts as a failure.
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

// The numbers go out in the machine's own byte order, which suffices as both ends of a Unix socket
// run on one machine. With /tmp as the folder and the arguments app and x, the count is 3 and the
// frame has 4 + 4 + (4 + 4) + (4 + 3) + (4 + 1) = 28 bytes.
std::string encode(HandOver const& hand_over)
{
    std::string frame(k_magic, sizeof k_magic);
    auto put = [&frame](std::uint32_t value) { frame.append(reinterpret_cast<char const*>(&value), sizeof value); };
    put(std::uint32_t(hand_over.argv.size() + 1));
    put(std::uint32_t(hand_over.cwd.size()));
    frame += hand_over.cwd;
    for (auto const& argument : hand_over.argv) {
        put(std::uint32_t(argument.size()));
        frame += argument;
    }
    return frame;
}

// Takes a frame in as its bytes arrive, so that the listener can serve many
// peers at once. Asks for no byte past the frame.
class FrameReader {
public:
    enum class State {
        More,
        Done,
        Bad,
    };

    // How many bytes the next piece still lacks.
    std::size_t wanted() const { return m_want - m_piece.size(); }
    State state() const { return m_state; }

    // bytes must not hold more than wanted(), or m_piece would grow past m_want and the equality
    // would never be met. A piece may come in parts: of a 4-byte count, 3 bytes leave wanted() at
    // 1, and the fourth runs step. Once the state is Done or Bad no further step is taken.
    State take(std::string_view bytes)
    {
        m_piece.append(bytes);
        while (m_state == State::More && m_piece.size() == m_want) {
            step();
            m_piece.clear();
        }
        return m_state;
    }

    // Call once, after Done: it moves the texts out, and front needs the one text that a count of
    // at least 1 guarantees.
    HandOver hand_over()
    {
        HandOver hand_over;
        hand_over.cwd = std::move(m_texts.front());
        hand_over.argv.assign(std::make_move_iterator(m_texts.begin() + 1), std::make_move_iterator(m_texts.end()));
        return hand_over;
    }

private:
    // What the bytes in m_piece are: Magic and Count come once, then Size and Text take turns
    // until m_count texts are in.
    enum class Part {
        Magic,
        Count,
        Size,
        Text,
    };

    std::uint32_t number() const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, m_piece.data(), sizeof value);
        return value;
    }

    void want(Part part, std::size_t bytes)
    {
        m_part = part;
        m_want = bytes;
    }

    void text_done()
    {
        if (m_texts.size() == m_count) {
            m_state = State::Done;
            return;
        }
        want(Part::Size, sizeof(std::uint32_t));
    }

    void step()
    {
        switch (m_part) {
        case Part::Magic:
            if (std::memcmp(m_piece.data(), k_magic, sizeof k_magic) != 0) {
                m_state = State::Bad;
                return;
            }
            want(Part::Count, sizeof(std::uint32_t));
            return;
        case Part::Count:
            m_count = number();
            if (m_count == 0 || m_count > k_max_texts) {
                m_state = State::Bad;
                return;
            }
            want(Part::Size, sizeof(std::uint32_t));
            return;
        case Part::Size: {
            auto size = number();
            // Both limits are tested on the announced size, before the text itself is read or
            // stored.
            m_total += size;
            if (size > k_max_text_size || m_total > k_max_frame_size) {
                m_state = State::Bad;
                return;
            }
            // An empty text, such as a working directory that is gone, has no bytes to wait for
            // and is stored at once.
            if (size == 0) {
                m_texts.emplace_back();
                text_done();
                return;
            }
            want(Part::Text, size);
            return;
        }
        case Part::Text:
            m_texts.push_back(m_piece);
            text_done();
            return;
        }
    }

    State m_state { State::More };
    Part m_part { Part::Magic };
    std::size_t m_want { sizeof k_magic };
    std::string m_piece;
    std::uint32_t m_count { 0 };
    std::size_t m_total { 0 };
    std::vector<std::string> m_texts;
};

// stat follows a link, so a runtime folder reached through one is judged by its target;
// own_private_folder uses lstat and refuses the link.
bool is_private_directory(char const* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The fallback folder: made by us 0700, or made by us before. Anything else
// (a link, a file, a folder of another uid or one others may use) is refused:
// whoever could write there could take the socket's name first.
std::expected<void, std::string> own_private_folder(std::string const& path)
{
    // EEXIST goes on to the checks: a folder from an earlier run will do if it passes them, and
    // its mode is tested, not repaired. For example, 0750 & 077 leaves 050 and is refused.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("cannot create the instance folder {}: {}", path, errno_text(errno)));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(fmt::format("cannot read the instance folder {}: {}", path, errno_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("the instance folder {} is not a folder", path));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("the instance folder {} belongs to uid {}, not to uid {}", path, info.st_uid, ::getuid()));
    if ((info.st_mode & 077) != 0)
        return std::unexpected(fmt::format("the instance folder {} is open to others (mode {:04o})", path, info.st_mode & 07777));
    return {};
}

// $XDG_CACHE_HOME, or ~/.cache, made 0700 when missing, as the XDG base
// directory rules ask.
std::optional<std::string> user_cache_folder()
{
    std::string folder;
    // A relative path in either variable counts as unset. The mkdir below makes the last folder
    // alone, so a missing home gives no cache folder.
    if (char const* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        folder = cache;
    } else if (char const* home = std::getenv("HOME"); home && *home == '/') {
        folder = std::string(home) + "/.cache";
    } else {
        return std::nullopt;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    return folder;
}

std::optional<FileIdentity> identify(std::string const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { info.st_dev, info.st_ino };
}

} // namespace

// Tries the runtime folder, then the cache folder, then fallback_base, and returns the first that
// is private and leaves room for the path. With XDG_RUNTIME_DIR=/run/user/1000 and the name demo,
// the socket is /run/user/1000/demo.sock and the lock is demo.sock.lock beside it. Two launches
// meet only when they arrive at the same folder, so both must try them in the same order.
std::expected<Endpoint, std::string> endpoint_from_environment(std::string_view name, std::string_view fallback_base)
{
    Endpoint endpoint;
    endpoint.peer_uid = ::getuid();
    auto in_folder = [&](std::string_view folder) -> std::expected<void, std::string> {
        endpoint.address = fmt::format("{}/{}.sock", folder, name);
        endpoint.lock_file = endpoint.address + ".lock";
        if (endpoint.address.size() >= sizeof(sockaddr_un::sun_path))
            return std::unexpected(fmt::format("the socket path {} is too long", endpoint.address));
        return {};
    };
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && is_private_directory(runtime) && in_folder(runtime))
        return endpoint;

    // A folder under the home is ours whatever other users do; the shared
    // temporary folder is the last resort (a home without room for a socket
    // path, or none).
    std::vector<std::string> folders;
    if (auto cache = user_cache_folder())
        folders.push_back(fmt::format("{}/{}-instance", *cache, name));
    folders.push_back(fmt::format("{}/{}-{}", fallback_base, name, endpoint.peer_uid));
    std::string failures;
    for (auto const& folder : folders) {
        auto usable = own_private_folder(folder);
        if (usable)
            usable = in_folder(folder);
        if (usable)
            return endpoint;
        failures += (failures.empty() ? "" : "; ") + usable.error();
    }
    return std::unexpected(failures);
}

std::expected<HandOver, std::string> own_hand_over()
{
    auto arguments = read_launch_arguments();
    if (!arguments)
        return std::unexpected(fmt::format("cannot read the launch arguments: {}", errno_text(arguments.error())));
    HandOver hand_over;
    hand_over.argv = std::move(*arguments);
    // A working directory that is gone is handed over as empty; the running instance does not use it.
    std::string cwd(256, '\0');
    // Doubles the buffer from 256 to 512 and so on while getcwd reports ERANGE; other errors give
    // an empty folder. The strlen afterwards cuts the unused nulls.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            cwd.clear();
            break;
        }
        cwd.resize(cwd.size() * 2);
    }
    if (!cwd.empty())
        cwd.resize(std::strlen(cwd.c_str()));
    hand_over.cwd = std::move(cwd);
    return hand_over;
}

// Takes over both descriptors, the socket already listening. The file's identity is read before
// the thread starts, and the thread comes last because serve uses the other members at once.
Listener::Listener(int socket, int wake, Endpoint endpoint, Receiver receiver)
    : m_socket(socket)
    , m_wake(wake)
    , m_endpoint(std::move(endpoint))
    , m_receiver(std::move(receiver))
{
    m_bound = identify(m_endpoint.address);
    m_thread = std::thread([this] { serve(); });
}

// The write makes the eventfd readable, which ends the poll in serve. The descriptors are closed
// after the join, as the thread uses them until then and a reused number would mean another file.
Listener::~Listener()
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    // Remove the file only while it is still the one we bound: a later first
    // instance may have replaced it.
    if (m_bound) {
        auto now = identify(m_endpoint.address);
        if (now && now->device == m_bound->device && now->inode == m_bound->inode)
            ::unlink(m_endpoint.address.c_str());
    }
    ::close(m_socket);
    ::close(m_wake);
}

namespace {

// A launch being served: its connection, its frame so far and its end time.
struct Peer {
    Fd connection;
    // Fixed when the connection is accepted; read_from moves it to the minimum to have serve drop
    // the connection.
    Clock::time_point end;
    FrameReader frame;
};

// Does one recv for a peer that poll reported, then goes back so that the others get their turn.
// The receiver runs on this thread once the frame is whole, and the answer goes out only after it
// returns: if it throws, the connection closes without that byte and the sender reports the launch
// as not taken.
void read_from(Peer& peer, Listener::Receiver const& receiver)
{
    // At most the frame's next piece, and no more than this at a time.
    std::array<char, 64 * 1024> bytes {};
    auto got = ::recv(peer.connection.get(), bytes.data(), std::min(bytes.size(), peer.frame.wanted()), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        peer.end = Clock::time_point::min();
        return;
    }
    if (peer.frame.take({ bytes.data(), std::size_t(got) }) != FrameReader::State::Done)
        return;
    try {
        receiver(peer.frame.hand_over());
    } catch (std::exception const& error) {
        std::fprintf(stderr, "single instance: the hand-over failed: %s\n", error.what());
        return;
    }
    // The socket's buffer is empty: the one byte goes at once.
    [[maybe_unused]] auto sent = ::send(peer.connection.get(), &k_ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

void Listener::serve()
{
    // Side by side: a peer that sends nothing, or trickles, only uses up its
    // own deadline while the next launch is taken at once.
    std::vector<std::unique_ptr<Peer>> peers;
    for (;;) {
        // Slots 0 and 1 are the socket and the wake descriptor, and peer i sits in slot i + 2.
        // That holds because peers changes only after the loop that reads those slots.
        std::vector<pollfd> waits { { m_socket, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        auto now = Clock::now();
        auto next_end = Clock::time_point::max();
        for (auto const& peer : peers) {
            waits.push_back({ peer->connection.get(), POLLIN, 0 });
            next_end = std::min(next_end, peer->end);
        }
        // -1 waits without end while no peer has a deadline. Otherwise the nearest end counts,
        // rounded up and held between 0 and 60000 ms: 1.2 ms left waits 2 ms, an end already past
        // waits 0.
        int timeout = -1;
        if (!peers.empty())
            timeout = int(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next_end - now).count(), 0, 60'000));
        if (::poll(waits.data(), waits.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "single instance: waiting for a launch failed: %s\n", errno_text(errno).c_str());
            return;
        }
        if (waits[1].revents != 0)
            return;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (waits[i + 2].revents != 0)
                read_from(*peers[i], m_receiver);
        }
        now = Clock::now();
        // Done and Bad peers go as well as late ones, and Fd closes the connection. A sender that
        // has had no answer sees that as a refusal.
        std::erase_if(peers, [&](auto const& peer) { return peer->frame.state() != FrameReader::State::More || peer->end <= now; });
        if ((waits[0].revents & POLLIN) == 0)
            continue;
        Fd connection(::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() < 0)
            continue;
        // The folder keeps other uids out already; the check stays in case it is ever shared.
        auto uid = peer_uid(connection.get());
        if (!uid || *uid != m_endpoint.peer_uid)
            continue;
        // The oldest gives way: a launch that works is through in milliseconds.
        if (peers.size() == k_max_peers)
            peers.erase(peers.begin());
        peers.push_back(std::make_unique<Peer>(Peer { std::move(connection), now + k_hand_over_deadline, {} }));
    }
}

Connection::Connection(int socket)
    : m_socket(socket)
{
}

Connection::~Connection()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

Connection::Connection(Connection&& other) noexcept
    : m_socket(other.m_socket)
{
    other.m_socket = -1;
}

// Sends the frame and waits for the answer under one deadline. The count and total limits are
// those of FrameReader, so a launch beyond them fails here with a clear reason and not as a
// dropped connection. Success means that the receiver in the other process has returned; the one
// built in SingleInstanceService::start only posts the work, so the callback may still be waiting
// to run.
std::expected<void, std::string> Connection::send(HandOver const& hand_over)
{
    if (hand_over.argv.size() + 1 > k_max_texts)
        return std::unexpected(std::string("too many launch arguments to hand over"));
    std::size_t total = hand_over.cwd.size();
    for (auto const& argument : hand_over.argv)
        total += argument.size();
    if (total > k_max_frame_size)
        return std::unexpected(std::string("the launch arguments are too long to hand over"));
    Deadline deadline(k_launch_deadline);
    auto frame = encode(hand_over);
    if (!write_all(m_socket, frame.data(), frame.size(), deadline)) {
        // A refusing instance may close before the frame is through.
        if (errno == EPIPE || errno == ECONNRESET)
            return std::unexpected(std::string("the running instance did not take the hand-over"));
        return std::unexpected(fmt::format("handing over to the running instance failed: {}", errno_text(errno)));
    }
    char ack = 0;
    if (!read_all(m_socket, &ack, 1, deadline) || ack != k_ack)
        return std::unexpected(std::string("the running instance did not take the hand-over"));
    return {};
}

// Returns either a Connection to the instance already listening or a Listener that makes this
// process the instance. Of two starts at once, the second waits in flock and then finds the first
// one listening. receiver is used only when a Listener is made.
std::expected<Claim, std::string> claim(Endpoint const& endpoint, Listener::Receiver receiver)
{
    auto address = make_address(endpoint);
    if (!address)
        return std::unexpected(address.error());

    // Held until this start has either connected or is listening.
    Fd lock(::open(endpoint.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return std::unexpected(fmt::format("cannot open the lock file {}: {}", endpoint.lock_file, errno_text(errno)));
    // The lock file is left in place afterwards: if it were unlinked, one start could lock the old
    // file while another locked a new one.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(fmt::format("cannot lock {}: {}", endpoint.lock_file, errno_text(errno)));
    }

    auto const* target = reinterpret_cast<sockaddr const*>(&address->storage);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0)
            return std::unexpected(fmt::format("cannot create a socket: {}", errno_text(errno)));
        if (::connect(client.get(), target, address->length) == 0) {
            auto uid = peer_uid(client.get());
            if (!uid)
                return std::unexpected(uid.error());
            if (*uid != endpoint.peer_uid)
                return std::unexpected(fmt::format("the instance socket {} belongs to uid {}, not to uid {}",
                    endpoint.address, *uid, endpoint.peer_uid));
            return Claim { Connection(client.release()) };
        }
        int refused = errno;
        // These two mean that nobody listens at the path: ENOENT is no file, ECONNREFUSED a file
        // without a listener, which must go because bind fails on an existing name.
        if (refused != ECONNREFUSED && refused != ENOENT)
            return std::unexpected(fmt::format("cannot reach the instance socket {}: {}", endpoint.address, errno_text(refused)));
        // A socket file nobody listens on is what a crashed instance leaves.
        if (refused == ECONNREFUSED)
            ::unlink(endpoint.address.c_str());

        Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (server.get() < 0)
            return std::unexpected(fmt::format("cannot create a socket: {}", errno_text(errno)));
        if (::bind(server.get(), target, address->length) != 0) {
            int error = errno;
            // Another first instance bound the name in between: hand over to it.
            if (error == EADDRINUSE && attempt == 0)
                continue;
            return std::unexpected(fmt::format("cannot bind the instance socket {}: {}", endpoint.address, errno_text(error)));
        }
        // Done between bind and listen, so the mode is set before a connection can be made.
        if (::chmod(endpoint.address.c_str(), 0600) != 0) {
            // Kept before unlink, which may set errno itself.
            int error = errno;
            ::unlink(endpoint.address.c_str());
            return std::unexpected(fmt::format("cannot protect the instance socket {}: {}", endpoint.address, errno_text(error)));
        }
        if (::listen(server.get(), 16) != 0) {
            int error = errno;
            ::unlink(endpoint.address.c_str());
            return std::unexpected(fmt::format("cannot listen on the instance socket {}: {}", endpoint.address, errno_text(error)));
        }
        Fd wake(::eventfd(0, EFD_CLOEXEC));
        if (wake.get() < 0)
            return std::unexpected(fmt::format("cannot create an eventfd: {}", errno_text(errno)));
        // The Listener now owns both descriptors; releasing them keeps the Fd destructors from
        // closing them here. Closing lock on return frees the file lock.
        return Claim { std::make_unique<Listener>(server.release(), wake.release(), endpoint, std::move(receiver)) };
    }
    return std::unexpected(fmt::format("cannot claim the instance socket {}", endpoint.address));
}

} // namespace instance

SingleInstanceService::SingleInstanceService(Callback on_second_instance)
    : m_on_second_instance(std::move(on_second_instance))
{
}

std::expected<void, std::string> SingleInstanceService::start(App& app)
{
    auto endpoint = instance::endpoint_from_environment(app.context().config.identity.main_binary_name);
    // A second launch then runs on its own, which is better than no start.
    if (!endpoint) {
        std::fprintf(stderr, "single instance: no private folder for the instance socket (%s); starting without the guard\n",
            endpoint.error().c_str());
        return {};
    }
    // Weak: the listener lives inside the core and must not keep it alive.
    std::weak_ptr<detail::Core> weak = app.core();
    auto callback = m_on_second_instance;
    // Runs on the listener's thread and only posts, so the callback itself runs on the main
    // thread. The inner lambda locks weak again, as the core may end between the posting and the
    // running.
    auto receive = [weak, callback](HandOver hand_over) {
        auto core = weak.lock();
        if (!core)
            return;
        App(core).run_on_main([weak, callback, hand_over = std::move(hand_over)]() mutable {
            auto core = weak.lock();
            if (!core || !callback)
                return;
            App application(core);
            try {
                callback(application, std::move(hand_over.argv), std::move(hand_over.cwd));
            } catch (std::exception const& error) {
                std::fprintf(stderr, "single instance: the second-launch handler failed: %s\n", error.what());
            }
        });
    };

    auto claimed = instance::claim(*endpoint, std::move(receive));
    if (!claimed)
        return std::unexpected(claimed.error());
    if (auto* listener = std::get_if<std::unique_ptr<instance::Listener>>(&*claimed)) {
        // Held in the member because destroying the Listener stops its thread and removes the
        // socket file.
        m_listener = std::move(*listener);
        return {};
    }
    // Here another instance is listening. send returns success only once that instance has
    // answered, so this process does not leave before its launch has been taken.
    auto mine = instance::own_hand_over();
    if (!mine)
        return std::unexpected(mine.error());
    auto sent = std::get<instance::Connection>(*claimed).send(*mine);
    if (!sent)
        return std::unexpected(sent.error());
    app.exit(0);
}

} // namespace shell
