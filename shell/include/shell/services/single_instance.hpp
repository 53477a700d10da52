// The single-instance guard ("single-instance"): the first instance listens on
// a private Unix socket; a later launch hands its arguments and working
// directory over as data and ends with exit code 0 before any later service
// starts.
#pragma once

#include <shell/service.hpp>

#include <sys/types.h>

#include <chrono>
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

struct Endpoint {
    std::string address;   // the socket path
    std::string lock_file; // beside it; held while a start connects or binds
    uid_t peer_uid { 0 };  // the only uid whose processes may take part, on either side
};

// Where the fallback folder goes when there is no private runtime folder.
inline constexpr std::string_view k_fallback_base = "/tmp";

// A peer gets this long for its whole hand-over, however its bytes trickle in.
// The running instance serves its peers side by side, so a peer that sends
// nothing holds up no other launch.
inline constexpr std::chrono::milliseconds k_hand_over_deadline { 5000 };
// Peers served at once; past them the oldest is dropped. A launch that works
// is through within milliseconds, so only peers that hang on are dropped.
inline constexpr std::size_t k_max_peers = 16;
// A launch waits this long from its first byte to the ack: it waits for its
// own exchange only.
inline constexpr std::chrono::milliseconds k_launch_deadline { k_hand_over_deadline };

// `$XDG_RUNTIME_DIR/<name>.sock` when that folder is ours and private; else
// `<cache home>/<name>-instance/<name>.sock` (`$XDG_CACHE_HOME`, or
// `~/.cache`); else `<fallback_base>/<name>-<uid>/<name>.sock`. A fallback
// folder is made 0700 and checked to be a folder (not a link) of ours that no
// one else may use. Fails, naming why, when neither fallback folder is.
std::expected<Endpoint, std::string> endpoint_from_environment(std::string_view name,
    std::string_view fallback_base = k_fallback_base);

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
