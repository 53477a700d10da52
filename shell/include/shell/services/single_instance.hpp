// The single-instance guard ("single-instance"): the first instance listens on
// a private Unix socket; a later launch hands its arguments and working
// directory over as data and ends with exit code 0 before any later service
// starts.
#pragma once

#include <shell/service.hpp>

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace shell {

struct HandOver {
    std::vector<std::string> argv;
    std::string cwd;

    bool operator==(HandOver const&) const = default;
};

namespace instance {

enum class EndpointKind {
    File,     // a socket file in a private runtime directory, with a lock file beside it
    Abstract, // a name in the abstract namespace, visible to every uid: the peer check matters
};

struct Endpoint {
    EndpointKind kind { EndpointKind::File };
    std::string address;   // the socket path, or the abstract name without its leading NUL
    std::string lock_file; // File only
    uid_t peer_uid { 0 };  // the only uid whose processes may take part, on either side
};

// `$XDG_RUNTIME_DIR/<name>.sock` when that directory is ours and private,
// else the abstract name "<name>-<uid>".
Endpoint endpoint_from_environment(std::string_view name);

// The arguments of this process (from /proc/self/cmdline) and its working directory.
std::expected<HandOver, std::string> own_hand_over();

struct FileIdentity {
    dev_t device { 0 };
    ino_t inode { 0 };
};

// The listening side of the first instance. Each hand-over is passed to the
// receiver on the listener's own thread, before the sender gets its ack.
// Stops, and removes its socket file, when destroyed.
class Listener {
public:
    using Receiver = std::function<void(HandOver)>;

    Listener(int socket, int wake, Endpoint endpoint, Receiver receiver);
    ~Listener();
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    Endpoint const& endpoint() const { return m_endpoint; }

private:
    void serve();
    void take(int connection);

    int m_socket { -1 };
    int m_wake { -1 }; // an eventfd that ends serve()
    Endpoint m_endpoint;
    Receiver m_receiver;
    std::optional<FileIdentity> m_bound; // the socket file this listener made
    std::thread m_thread;
};

// A connection to the running instance, whose uid has been checked.
class Connection {
public:
    explicit Connection(int socket);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;

    // Sends the hand-over and waits for the running instance's ack.
    std::expected<void, std::string> send(HandOver const& hand_over);

private:
    int m_socket { -1 };
};

using Claim = std::variant<std::unique_ptr<Listener>, Connection>;

// Becomes the first instance (a listener), or connects to the one that runs.
// A socket file left by a crashed instance is removed and bound again, under
// the lock so that two first instances cannot both do it.
std::expected<Claim, std::string> claim(Endpoint const& endpoint, Listener::Receiver receiver);

} // namespace instance

class SingleInstanceService final : public Service {
public:
    using Callback = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

    explicit SingleInstanceService(Callback on_second_instance);

    std::string_view name() const override { return "single-instance"; }

    // Hands over and ends the process when another instance runs; otherwise
    // listens and calls the callback on the main thread for each later launch.
    std::expected<void, std::string> start(App& app) override;

    // The guard has no commands.
    bool handle(App&, AdmittedCall const&, Invoke&) override { return false; }

private:
    Callback m_on_second_instance;
    std::unique_ptr<instance::Listener> m_listener;
};

} // namespace shell
