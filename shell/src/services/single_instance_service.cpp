#include <shell/app.hpp>
#include <shell/files.hpp>
#include <shell/services/single_instance.hpp>

#include <fmt/format.h>

#include <algorithm>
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
constexpr std::size_t k_max_frame_size = 8u << 20;
constexpr char k_ack = 'k';

std::string errno_text(int error)
{
    return std::strerror(error);
}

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
    std::size_t room = sizeof address.storage.sun_path;
    if (endpoint.address.empty() || endpoint.address.size() + 1 > room)
        return std::unexpected(fmt::format("the socket path {} is too long", endpoint.address));
    std::memcpy(address.storage.sun_path, endpoint.address.data(), endpoint.address.size());
    address.length = socklen_t(offsetof(sockaddr_un, sun_path) + endpoint.address.size() + 1);
    return address;
}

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
            auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd ready { socket, events, 0 };
            int polled = ::poll(&ready, 1, int(std::min<long long>(left, 60'000)));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return false;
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
            errno = ETIMEDOUT;
            return false;
        }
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
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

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

std::optional<HandOver> decode(int socket, Deadline const& deadline)
{
    char magic[sizeof k_magic];
    if (!read_all(socket, magic, sizeof magic, deadline) || std::memcmp(magic, k_magic, sizeof magic) != 0)
        return std::nullopt;
    std::uint32_t count = 0;
    if (!read_all(socket, &count, sizeof count, deadline) || count == 0 || count > k_max_texts)
        return std::nullopt;
    std::vector<std::string> texts;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!read_all(socket, &size, sizeof size, deadline) || size > k_max_text_size)
            return std::nullopt;
        total += size;
        if (total > k_max_frame_size)
            return std::nullopt;
        std::string text(size, '\0');
        if (size > 0 && !read_all(socket, text.data(), size, deadline))
            return std::nullopt;
        texts.push_back(std::move(text));
    }
    HandOver hand_over;
    hand_over.cwd = std::move(texts.front());
    hand_over.argv.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return hand_over;
}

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

std::optional<FileIdentity> identify(std::string const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { info.st_dev, info.st_ino };
}

} // namespace

std::expected<Endpoint, std::string> endpoint_from_environment(std::string_view name, std::string_view fallback_base)
{
    Endpoint endpoint;
    endpoint.peer_uid = ::getuid();
    auto in_folder = [&](std::string_view folder) {
        endpoint.address = fmt::format("{}/{}.sock", folder, name);
        endpoint.lock_file = endpoint.address + ".lock";
        return endpoint.address.size() < sizeof(sockaddr_un::sun_path);
    };
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && is_private_directory(runtime) && in_folder(runtime))
        return endpoint;
    auto folder = fmt::format("{}/{}-{}", fallback_base, name, endpoint.peer_uid);
    if (auto owned = own_private_folder(folder); !owned)
        return std::unexpected(owned.error());
    if (!in_folder(folder))
        return std::unexpected(fmt::format("the socket path {} is too long", endpoint.address));
    return endpoint;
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

Listener::Listener(int socket, int wake, Endpoint endpoint, Receiver receiver)
    : m_socket(socket)
    , m_wake(wake)
    , m_endpoint(std::move(endpoint))
    , m_receiver(std::move(receiver))
{
    m_bound = identify(m_endpoint.address);
    m_thread = std::thread([this] { serve(); });
}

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

void Listener::serve()
{
    for (;;) {
        pollfd waits[2] = { { m_socket, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "single instance: waiting for a launch failed: %s\n", errno_text(errno).c_str());
            return;
        }
        if (waits[1].revents != 0)
            return;
        if ((waits[0].revents & POLLIN) == 0)
            continue;
        int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        take(connection);
        ::close(connection);
    }
}

void Listener::take(int connection)
{
    // The folder keeps other uids out already; the check stays in case it is ever shared.
    auto uid = peer_uid(connection);
    if (!uid || *uid != m_endpoint.peer_uid)
        return;
    Deadline deadline(k_hand_over_deadline);
    auto hand_over = decode(connection, deadline);
    if (!hand_over)
        return;
    try {
        m_receiver(std::move(*hand_over));
    } catch (std::exception const& error) {
        std::fprintf(stderr, "single instance: the hand-over failed: %s\n", error.what());
        return;
    }
    write_all(connection, &k_ack, 1, deadline);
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

std::expected<Claim, std::string> claim(Endpoint const& endpoint, Listener::Receiver receiver)
{
    auto address = make_address(endpoint);
    if (!address)
        return std::unexpected(address.error());

    // Held until this start has either connected or is listening.
    Fd lock(::open(endpoint.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return std::unexpected(fmt::format("cannot open the lock file {}: {}", endpoint.lock_file, errno_text(errno)));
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
        if (::chmod(endpoint.address.c_str(), 0600) != 0) {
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
    if (!endpoint)
        return std::unexpected(endpoint.error());
    // Weak: the listener lives inside the core and must not keep it alive.
    std::weak_ptr<detail::Core> weak = app.core();
    auto callback = m_on_second_instance;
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
        m_listener = std::move(*listener);
        return {};
    }
    auto mine = instance::own_hand_over();
    if (!mine)
        return std::unexpected(mine.error());
    auto sent = std::get<instance::Connection>(*claimed).send(*mine);
    if (!sent)
        return std::unexpected(sent.error());
    app.exit(0);
}

} // namespace shell
