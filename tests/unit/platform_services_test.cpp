// The platform services: single instance, deep link, process, updater
// settings, launch at login, OS information, accessibility, opener, and the
// headless credential store and clipboard.
#include "support/files.hpp"
#include "support/harness.hpp"

#include <shell/base64.hpp>
#include <shell/services/accessibility.hpp>
#include <shell/services/autostart.hpp>
#include <shell/services/clipboard.hpp>
#include <shell/services/deep_link.hpp>
#include <shell/services/keyring.hpp>
#include <shell/services/opener.hpp>
#include <shell/services/os_info.hpp>
#include <shell/services/process.hpp>
#include <shell/services/single_instance.hpp>
#include <shell/services/updater.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

// The kernel ends every argument in this file with a NUL byte, so cutting at each NUL also keeps
// empty arguments: the bytes "a\0\0b\0" give "a", "" and "b". Splitting on spaces or skipping
// empty pieces would lose what the hand-over test compares.
std::vector<std::string> own_cmdline()
{
    auto bytes = test_support::read_text("/proc/self/cmdline");
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        argv.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return argv;
}

// readlink writes no terminating NUL, so the string is built from the returned length. A failed
// call returns -1 and gives an empty string, which no expected Exec line or path here matches.
std::string own_executable()
{
    char target[PATH_MAX];
    auto length = ::readlink("/proc/self/exe", target, sizeof target);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

// Starts, and says so through a pipe: proof that a service after the guard ran.
class StartMarker final : public shell::Service {
public:
    // The descriptor is borrowed: this class never closes it. The test's child process holds it
    // until it ends, which is what lets the parent see end of file.
    explicit StartMarker(int fd)
        : m_fd(fd)
    {
    }
    std::string_view name() const override { return "start-marker"; }
    // One unbuffered byte goes straight into the pipe, so it reaches the parent even if the
    // process ends right afterwards without flushing anything. The result of the write is ignored
    // because the parent judges by what it reads.
    std::expected<void, std::string> start(shell::App&) override
    {
        [[maybe_unused]] auto written = ::write(m_fd, "s", 1);
        return {};
    }
    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke&) override { return false; }

private:
    int m_fd;
};

// A wait interrupted by a signal is repeated, so a stray signal is not taken for the child's end.
// A child killed by a signal is reported as 128 plus the signal number, as shells do: signal 9
// gives 137, which cannot be mistaken for the small codes the children here pass to _Exit.
int wait_for_exit(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------- single instance

struct Received {
    // Guards hand_overs. The tests block in send() on their own thread while the listener
    // delivers, so the receiver runs on another thread than the one that reads the result.
    std::mutex mutex;
    std::vector<shell::HandOver> hand_overs;

    // The returned function captures this, so the object must outlive the listener it is given to.
    // The tests declare Received before the listener, and reverse destruction order then ends the
    // listener first.
    shell::instance::Listener::Receiver receiver()
    {
        return [this](shell::HandOver hand_over) {
            std::lock_guard lock(mutex);
            hand_overs.push_back(std::move(hand_over));
        };
    }
    // Returns a copy made under the lock, so a test can inspect it while the listener is still
    // able to deliver more.
    std::vector<shell::HandOver> taken()
    {
        std::lock_guard lock(mutex);
        return hand_overs;
    }
};

// Builds an endpoint directly, without the environment lookup that has its own tests. The uid
// starts as our own, which is what both ends of a normal hand-over have; the uid test overwrites
// it.
shell::instance::Endpoint file_endpoint(fs::path const& folder)
{
    shell::instance::Endpoint endpoint;
    endpoint.address = (folder / "morvantix.sock").string();
    endpoint.lock_file = endpoint.address + ".lock";
    endpoint.peer_uid = ::getuid();
    return endpoint;
}

// A claim has three outcomes: an error, a listener when nobody holds the endpoint, or a connection
// to the instance that does. Only the listener is wanted here; the other two record a failure and
// return null, so callers must assert on the pointer before going on.
std::unique_ptr<shell::instance::Listener> claim_listener(shell::instance::Endpoint const& endpoint, Received& received)
{
    auto claimed = shell::instance::claim(endpoint, received.receiver());
    if (!claimed) {
        ADD_FAILURE() << claimed.error();
        return nullptr;
    }
    auto* listener = std::get_if<std::unique_ptr<shell::instance::Listener>>(&*claimed);
    if (!listener) {
        ADD_FAILURE() << "another instance answered on " << endpoint.address;
        return nullptr;
    }
    return std::move(*listener);
}

// The second launch is a forked child whose harness is expected to end the process from inside its
// constructor. The child's own ways out use the codes 2, 3 and 4, so an exit code of 0 can only
// come from the guard.
TEST(SingleInstance, SecondLaunchHandsOverAndEndsBeforeLaterServicesStart)
{
    test_support::TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // Set before the harness is built, because the service works out its endpoint from this
    // variable when it starts. The child inherits the same value through fork and so meets the
    // same socket.
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());

    // Shared by the service's callback and the checks below; declared before the harness so that
    // both outlive the callback that refers to them.
    std::mutex mutex;
    std::vector<shell::HandOver> received;
    test_support::Harness primary([&](shell::Builder& builder) {
        builder.service(std::make_unique<shell::SingleInstanceService>(
            [&](shell::App& app, std::vector<std::string> argv, std::string cwd) {
                EXPECT_TRUE(app.is_main_thread());
                std::lock_guard lock(mutex);
                received.push_back({ std::move(argv), std::move(cwd) });
            }));
    });
    struct stat socket_info {};
    // The socket must already be there when the harness constructor returns, so a launch that
    // follows at once finds the guard in place.
    ASSERT_EQ(::stat((runtime.path() / "morvantix.sock").c_str(), &socket_info), 0);
    EXPECT_TRUE(S_ISSOCK(socket_info.st_mode));
    EXPECT_EQ(socket_info.st_mode & 0777, 0600u);

    fs::path launch_dir = runtime.path() / "launched from here";
    fs::create_directory(launch_dir);
    // Carries the proof that no later service started. Each side closes the end it does not use;
    // if the parent kept its write end open, the read below would block instead of reporting end
    // of file.
    int marker[2];
    ASSERT_EQ(::pipe(marker), 0);
    // Only the calling thread continues in the child. The primary harness's other threads go on in
    // the parent alone, so the parent is still the one that answers on the socket.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(marker[0]);
        // Gives the child a working directory that differs from the parent's, so that the
        // directory checked at the end must have come from the second launch. The space in its
        // name also has to survive the transfer.
        if (::chdir(launch_dir.c_str()) != 0)
            std::_Exit(2);
        try {
            // The guard is registered before the marker, and the marker starts only if the guard
            // lets the start go on. The empty callback is never meant to run, since this instance
            // should not become the one that listens.
            test_support::Harness second([&](shell::Builder& builder) {
                builder.service(std::make_unique<shell::SingleInstanceService>([](shell::App&, auto, auto) { }));
                builder.service(std::make_unique<StartMarker>(marker[1]));
            });
        } catch (...) {
            std::_Exit(3);
        }
        // Reached only if the harness was built as though it were the first instance. _Exit skips
        // exit handlers and static destructors, so the child neither finishes the parent's test
        // run a second time nor flushes its copied output buffers.
        std::_Exit(4);
    }
    ::close(marker[1]);
    EXPECT_EQ(wait_for_exit(child), 0);
    char byte = 0;
    // With the child gone and the parent's write end closed, nobody holds the pipe open for
    // writing, so read returns 0 at once. A marker byte would make it return 1.
    EXPECT_EQ(::read(marker[0], &byte, 1), 0) << "a service after the guard started in the second instance";
    ::close(marker[0]);

    // The callback is required to run on the main thread, so that thread has to turn its loop
    // before anything shows up. The child ended while this thread was blocked in waitpid, which
    // shows that the second launch does not wait for the main loop.
    primary.backend().pump_until([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    });
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    // The child was forked without exec, so its command line is the same as this process's and can
    // be read here.
    EXPECT_EQ(received[0].argv, own_cmdline());
    EXPECT_EQ(received[0].cwd, launch_dir.string());
}

TEST(SingleInstance, ArgumentsArriveExactly)
{
    test_support::TempFolder runtime;
    // The values are those that joining, trimming or splitting would damage: an empty argument,
    // spaces, embedded quotes, non-ASCII text and a tab, plus a directory with a space.
    shell::HandOver sent { { "/usr/bin/morvantix", "", "two words", "--autostart", "morvantix://open?x=1&y=\"2\"", "äöü\ttab" },
        "/home/someone/with space" };
    auto endpoint = file_endpoint(runtime.path());
    Received received;
    auto listener = claim_listener(endpoint, received);
    ASSERT_TRUE(listener);

    // A claim made while the first listener lives must come back as a connection, even within one
    // process. Its receiver is therefore never called, and records a failure if it is.
    auto second = shell::instance::claim(endpoint, [](shell::HandOver) { ADD_FAILURE() << "the second claim listened"; });
    ASSERT_TRUE(second.has_value()) << second.error();
    auto* connection = std::get_if<shell::instance::Connection>(&*second);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->send(sent).has_value());
    // The ack comes after the receiver has taken it.
    auto taken = received.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], sent);
}

// Opens a bare connection that speaks none of the protocol, to play a peer that misbehaves. The
// caller owns the descriptor and closes it; a failed connect records a failure but still returns
// the socket.
int connect_to(shell::instance::Endpoint const& endpoint)
{
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field into a zeroed structure always leaves a
    // terminating NUL.
    std::strncpy(address.sun_path, endpoint.address.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return peer;
}

// Whether the running instance has closed its end of the connection.
bool closed_by_listener(int peer)
{
    pollfd ready { peer, POLLIN, 0 };
    char byte = 0;
    // The zero timeout makes this a snapshot that never waits. A readable socket that yields 0
    // bytes has been closed by the other end; one that yields a byte is open with data pending,
    // and one that is not readable is simply idle.
    return ::poll(&ready, 1, 0) == 1 && ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

// Peers that send nothing, or a byte now and then, hold up no launch: the
// launch is taken while they are all still connected, and a peer is dropped
// only at the deadline of its own hand-over, or when more peers than the
// bound wait.
TEST(SingleInstance, PeersThatSendNothingOrTrickleHoldUpNoLaunch)
{
    test_support::TempFolder runtime;
    auto endpoint = file_endpoint(runtime.path());
    Received received;
    auto listener = claim_listener(endpoint, received);
    ASSERT_TRUE(listener);

    struct Case {
        char const* name;
        // How many silent connections are opened before the trickling one and the launch.
        std::size_t idle;
        std::size_t dropped; // the oldest idle peers dropped to make room
    };
    // With the trickling peer and the launch, the last case has five peers
    // more than are served at once.
    Case const cases[] {
        { "four idle peers", 4, 0 },
        { "more idle peers than are served at once", shell::instance::k_max_peers + 3, 5 },
    };
    for (auto const& c : cases) {
        // The idle peers connect first and are therefore the oldest. That order matters: when room
        // has to be made, they must go before the trickling peer and the launch, which connect
        // later.
        std::vector<int> idle;
        for (std::size_t i = 0; i < c.idle; ++i)
            idle.push_back(connect_to(endpoint));
        // The frame's head, then one byte of a long working directory every 500 ms.
        int slow = connect_to(endpoint);
        // The head is 12 bytes: four of marker and two 32-bit numbers in this machine's byte
        // order. It announces 1000 bytes, which at one every 500 ms would take 500 seconds, so the
        // frame cannot be complete before the listener's deadline.
        std::string head = "MVX1";
        std::uint32_t const count = 1, size = 1000;
        head.append(reinterpret_cast<char const*>(&count), sizeof count);
        head.append(reinterpret_cast<char const*>(&size), sizeof size);
        ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        std::atomic<bool> stop = false;
        // Written by the trickling thread and read by the test's thread, hence atomic. It must
        // still be false when the launch has been taken, and true after the thread has ended.
        std::atomic<bool> dropped = false;
        std::thread trickle([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                // MSG_NOSIGNAL turns a write to a closed connection into an error; without it
                // SIGPIPE would end the whole test program. The second check notices a close that
                // the send itself did not report.
                if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1 || closed_by_listener(slow)) {
                    dropped = true;
                    return;
                }
            }
        });

        // The clock starts before the claim, so the time printed covers connecting as well as the
        // hand-over.
        auto started = std::chrono::steady_clock::now();
        auto second = shell::instance::claim(endpoint, [](shell::HandOver) { ADD_FAILURE() << "the second claim listened"; });
        ASSERT_TRUE(second.has_value()) << second.error();
        auto* connection = std::get_if<shell::instance::Connection>(&*second);
        ASSERT_TRUE(connection);
        // The case's name travels as an argument, so the check below can tell this launch from the
        // one of another round.
        auto sent = connection->send({ { "morvantix", c.name }, "/" });
        auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(sent.has_value()) << c.name << ": " << sent.error();
        EXPECT_FALSE(dropped) << c.name << ": the trickling peer was dropped before the launch was taken";
        // Checks both sides of the bound. In the first case none of the four may be closed; in the
        // second the peers 0 to 4 must be closed and all later ones still open.
        for (std::size_t i = 0; i < idle.size(); ++i)
            EXPECT_EQ(closed_by_listener(idle[i]), i < c.dropped) << c.name << ": idle peer " << i;
        auto taken = received.taken();
        // Exactly one entry: neither the silent peers nor the unfinished frame may show up as a
        // hand-over.
        ASSERT_EQ(taken.size(), 1u) << c.name;
        EXPECT_EQ(taken[0].argv, (std::vector<std::string> { "morvantix", c.name }));
        std::printf("%s: the launch was taken after %lld ms\n", c.name,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

        // The trickling peer's own deadline ends it.
        trickle.join();
        // The join above returns only once the thread has seen its connection fail or close, which
        // shows that steady single bytes do not extend a peer's time without end.
        EXPECT_TRUE(dropped) << c.name;
        ::close(slow);
        for (int peer : idle)
            ::close(peer);
        // The same listener and the same Received serve every case, so the list is emptied for the
        // next round's count of one.
        std::lock_guard lock(received.mutex);
        received.hand_overs.clear();
    }
}

TEST(SingleInstance, PeersOfAnotherUidAreRefusedOnEitherSide)
{
    test_support::TempFolder runtime;
    // No second account is needed. Both ends really run under our own uid, and the test changes
    // only the uid that one end is told to expect.
    uid_t other = ::getuid() + 1;
    struct Case {
        char const* name;
        // The uid expected by the end that listens; launcher_accepts is the one expected by the
        // end that connects. In each case exactly one of them is wrong, so a refusal can be traced
        // to one side.
        uid_t listener_accepts;
        uid_t launcher_accepts;
        bool claim_fails; // else the send fails
    };
    Case const cases[] {
        { "the running instance refuses a launcher of another uid", other, ::getuid(), false },
        { "a launcher refuses a socket held by another uid", ::getuid(), other, true },
    };
    for (auto const& c : cases) {
        // The one-element list yields a fresh, modifiable endpoint for each case, so the uid set
        // in one case does not carry over to the next.
        for (auto endpoint : { file_endpoint(runtime.path()) }) {
            Received received;
            endpoint.peer_uid = c.listener_accepts;
            auto listener = claim_listener(endpoint, received);
            ASSERT_TRUE(listener) << c.name;

            // Changed between the two claims so that each end checks against its own expectation.
            endpoint.peer_uid = c.launcher_accepts;
            auto second = shell::instance::claim(endpoint, [](shell::HandOver) { });
            if (c.claim_fails) {
                ASSERT_FALSE(second.has_value()) << c.name;
                // The message has to name the uid that really holds the socket, which is ours, and
                // not the one the launcher expected.
                EXPECT_NE(second.error().find("belongs to uid " + std::to_string(::getuid())), std::string::npos)
                    << second.error();
            } else {
                ASSERT_TRUE(second.has_value()) << c.name << ": " << second.error();
                auto* connection = std::get_if<shell::instance::Connection>(&*second);
                ASSERT_TRUE(connection) << c.name;
                // The launcher's own check passes here, so it obtains a connection and learns of
                // the refusal only when it sends. It gets a general message, since the other end
                // gives no reason.
                auto sent = connection->send({ { "morvantix" }, "/" });
                ASSERT_FALSE(sent.has_value()) << c.name;
                EXPECT_EQ(sent.error(), "the running instance did not take the hand-over");
            }
            // Whichever side refuses, nothing may reach the receiver.
            EXPECT_TRUE(received.taken().empty()) << c.name;
        }
    }
}

TEST(SingleInstance, SocketLeftByACrashIsReplaced)
{
    test_support::TempFolder runtime;
    auto endpoint = file_endpoint(runtime.path());
    {
        // What a killed instance leaves: the file, and nobody listening on it.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint.address.c_str(), sizeof address.sun_path - 1);
        // Binding is what creates the file. The socket never listens, and closing it leaves the
        // file behind, so a later connect is refused although the path exists.
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
        ASSERT_TRUE(fs::exists(endpoint.address));
    }
    Received received;
    auto listener = claim_listener(endpoint, received);
    ASSERT_TRUE(listener);

    // Replacing the file is not enough; a further launch has to find the new listener through the
    // same path and deliver to it.
    auto second = shell::instance::claim(endpoint, [](shell::HandOver) { });
    ASSERT_TRUE(second.has_value()) << second.error();
    auto* connection = std::get_if<shell::instance::Connection>(&*second);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->send({ { "morvantix", "after a crash" }, "/" }).has_value());
    EXPECT_EQ(received.taken().size(), 1u);

    // A guard that ends cleanly takes its file with it.
    listener.reset();
    EXPECT_FALSE(fs::exists(endpoint.address));
}

TEST(SingleInstance, EndpointIsTheRuntimeFolderWhenPrivateElseAFolderOfOurOwn)
{
    test_support::TempFolder private_dir;
    ::chmod(private_dir.path().c_str(), 0700);
    // Stands for a runtime folder that others can enter. With mode 0755 it must be passed over,
    // although it exists and belongs to us.
    test_support::TempFolder shared_dir;
    ::chmod(shared_dir.path().c_str(), 0755);
    test_support::TempFolder home;
    test_support::TempFolder base;
    auto const cache = home.path() / "cache";
    auto const in_cache = cache / "morvantix-instance";
    auto const in_home = home.path() / ".cache" / "morvantix-instance";
    struct Case {
        // No value means the variable is unset for that case, which is different from set but
        // unusable.
        std::optional<std::string> runtime;
        std::optional<std::string> cache_home;
        std::string address;
    };
    // The runtime folder wins only in the first row. It is then passed over when unset, open to
    // others, relative, or too long: a socket address on Linux has room for 108 bytes, and a
    // folder of 201 characters cannot fit. The last two rows show that an unset or relative cache
    // folder leads to .cache under the home.
    Case const cases[] {
        { private_dir.path().string(), cache.string(), (private_dir.path() / "morvantix.sock").string() },
        { std::nullopt, cache.string(), (in_cache / "morvantix.sock").string() },
        { shared_dir.path().string(), cache.string(), (in_cache / "morvantix.sock").string() },
        { "relative/run", cache.string(), (in_cache / "morvantix.sock").string() },
        { "/" + std::string(200, 'x'), cache.string(), (in_cache / "morvantix.sock").string() },
        { std::nullopt, std::nullopt, (in_home / "morvantix.sock").string() },
        { std::nullopt, "relative/cache", (in_home / "morvantix.sock").string() },
    };
    ScopedEnv home_env("HOME", home.path().string());
    for (auto const& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        ScopedEnv cache_env("XDG_CACHE_HOME", c.cache_home);
        // The second argument is the shared place used as the last resort. An empty folder of the
        // test's own is passed so that any use of it can be seen afterwards.
        auto endpoint = shell::instance::endpoint_from_environment("morvantix", base.path().string());
        ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
        EXPECT_EQ(endpoint->address, c.address) << c.runtime.value_or("(unset)");
        EXPECT_EQ(endpoint->lock_file, c.address + ".lock");
        EXPECT_EQ(endpoint->peer_uid, ::getuid());
    }
    // These folders did not exist before the loop, so their modes are the ones given at creation.
    // The parents count too: both the cache folder and the instance folder inside it must be
    // closed to others.
    for (auto const& folder : { cache, in_cache, home.path() / ".cache", in_home }) {
        struct stat info {};
        // lstat does not follow links, so a link that leads to a folder would fail the next check.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(fs::is_empty(base.path())) << "the shared fallback was used while the home had room";
}

// A folder that is not ours alone is passed over for the next; the start
// fails only when no folder is left, and the service then starts unguarded.
TEST(SingleInstance, AFallbackFolderThatIsNotOursAloneIsPassedOver)
{
    // Without a runtime folder the choice falls to the two fallbacks, which are what this test
    // spoils one after the other.
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    test_support::TempFolder elsewhere;
    auto const uid = std::to_string(::getuid());
    struct Case {
        char const* what;
        // Puts something unsuitable at the given path, which must not exist yet.
        std::function<void(fs::path const&)> make;
        std::string error; // after the folder's path
    };
    // The mode is set with chmod after creation because the process's umask would otherwise alter
    // it, and the message quotes it exactly. The link leads to a folder that would itself be
    // acceptable, so it is the link that must be refused.
    Case const cases[] {
        { "open to others", [](fs::path const& folder) { fs::create_directory(folder); ::chmod(folder.c_str(), 0755); },
            " is open to others (mode 0755)" },
        { "a link to a private folder", [&](fs::path const& folder) { fs::create_directory_symlink(elsewhere.path(), folder); },
            " is not a folder" },
        { "a file", [](fs::path const& folder) { test_support::write_text(folder, "x"); }, " is not a folder" },
    };
    for (auto const& c : cases) {
        // Fresh folders for every case, so that nothing made for the previous one is in the way.
        test_support::TempFolder cache;
        test_support::TempFolder base;
        ScopedEnv cache_env("XDG_CACHE_HOME", cache.path().string());
        auto const in_cache = cache.path() / "morvantix-instance";
        // The shared fallback carries the uid in its name, which keeps the folders of different
        // users apart.
        auto const shared = base.path() / ("morvantix-" + uid);

        // Taken under the shared folder, as another user may do first: the home's is used.
        c.make(shared);
        auto endpoint = shell::instance::endpoint_from_environment("morvantix", base.path().string());
        ASSERT_TRUE(endpoint.has_value()) << c.what << ": " << endpoint.error();
        EXPECT_EQ(endpoint->address, (in_cache / "morvantix.sock").string()) << c.what;

        // Both taken: the start is told why.
        fs::remove_all(in_cache);
        // The successful call above created this folder, so it is removed before the spoiled
        // version takes its place.
        c.make(in_cache);
        endpoint = shell::instance::endpoint_from_environment("morvantix", base.path().string());
        ASSERT_FALSE(endpoint.has_value()) << c.what;
        // Both reasons are reported, in the order in which the folders were tried: the home's
        // first, then the shared one.
        EXPECT_EQ(endpoint.error(), "the instance folder " + in_cache.string() + c.error + "; the instance folder " + shared.string() + c.error)
            << c.what;
    }
}

// ---------------------------------------------------------------- deep link

TEST(DeepLink, SchemesComeFromTheSettings)
{
    // This settings block comes from the harness's own configuration rather than a literal, so it
    // also shows that the service's key in that configuration is the one the parser is given.
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::DeepLinkService>()); });
    auto configured = shell::parse_deep_link_schemes(harness.app().context().service_settings("deep-link"));
    ASSERT_TRUE(configured.has_value()) << configured.error();
    EXPECT_EQ(*configured, std::vector<std::string> { "morvantix" });

    struct Case {
        char const* settings;
        std::optional<std::vector<std::string>> schemes; // none: an error
    };
    // A null block means no schemes and is no error. A scheme has to begin with a letter and may
    // then hold characters such as "+", so "mvx+beta" passes while "1abc" and "with space" do not.
    // A lone string instead of a list, a number in the list and a list in place of the whole block
    // are errors too.
    Case const cases[] {
        { "null", std::vector<std::string> {} },
        { R"({"desktop": {"schemes": ["morvantix", "mvx+beta"]}})", std::vector<std::string> { "morvantix", "mvx+beta" } },
        { R"({"desktop": {"schemes": "morvantix"}})", std::nullopt },
        { R"({"desktop": {"schemes": ["1abc"]}})", std::nullopt },
        { R"({"desktop": {"schemes": ["with space"]}})", std::nullopt },
        { R"({"desktop": {"schemes": [7]}})", std::nullopt },
        { R"(["morvantix"])", std::nullopt },
    };
    for (auto const& c : cases) {
        auto settings = shell::Json::parse(c.settings);
        auto parsed = shell::parse_deep_link_schemes(&settings);
        ASSERT_EQ(parsed.has_value(), c.schemes.has_value()) << c.settings;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.schemes) << c.settings;
        }
    }
}

// ---------------------------------------------------------------- process

TEST(Process, RestartThatCannotExecAnswersWhy)
{
    // A successful exec never returns, so the function's result is always an error text. It joins
    // the path with the system's words for the errno value.
    EXPECT_EQ(shell::restart_process("/nonexistent/morvantix"), "failed to restart /nonexistent/morvantix: No such file or directory");
}

TEST(Process, RestartReplacesTheProcessAndExitEndsItWithTheCode)
{
    struct Case {
        char const* what;
        // Runs in the forked child and is expected not to return, because the process should end
        // or be replaced inside it.
        std::function<void()> act;
        int code;
    };
    // The codes tell the outcomes apart. Code 5 means the call came back, 6 means that an
    // exception got out, and only the expected 0 or 7 means that the process really went through
    // the restart or exit.
    Case const cases[] {
        { "restart into /bin/true", [] { shell::restart_process("/bin/true"); std::_Exit(5); }, 0 },
        { "exit 7 from the main page",
            [] {
                test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::ProcessService>()); });
                harness.create_window("main");
                harness.call("main", "plugin:process|exit", { { "code", 7 } });
                std::_Exit(5);
            },
            7 },
    };
    for (auto const& c : cases) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                c.act();
            } catch (...) {
            }
            // Always leaves through _Exit, so the child never falls back into the parent's loop
            // and runs the remaining tests again.
            std::_Exit(6);
        }
        EXPECT_EQ(wait_for_exit(child), c.code) << c.what;
    }
}

TEST(Process, ExitAndRestartHandTheClipboardOffBeforeTheProcessGoes)
{
    struct Case {
        char const* command;
        shell::Json args;
        int code;
    };
    // Ending through exit and being replaced by exec are separate paths, and each has to do the
    // hand-off itself. Hence both commands go through the same check.
    Case const cases[] {
        { "plugin:process|exit", { { "code", 3 } }, 3 },
        { "plugin:process|restart", shell::Json::object(), 0 }, // into /bin/true
    };
    for (auto const& c : cases) {
        int marker[2];
        ASSERT_EQ(::pipe(marker), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(marker[0]);
            try {
                test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::ProcessService>()); });
                // The hook runs in the child, where a plain variable would be invisible to the
                // parent. A byte in the pipe stays readable after the child has exited or become
                // another program.
                harness.backend().on_clipboard_hand_off = [fd = marker[1]] { [[maybe_unused]] auto n = ::write(fd, "h", 1); };
                // Makes the restart run a program that ends at once with 0, so the exit code also
                // confirms that the exec took place.
                harness.app().state<shell::RestartTarget>()->set("/bin/true");
                harness.create_window("main");
                harness.call("main", c.command, c.args);
            } catch (...) {
            }
            std::_Exit(6);
        }
        ::close(marker[1]);
        EXPECT_EQ(wait_for_exit(child), c.code) << c.command;
        char byte = 0;
        // The child has already ended, so this cannot wait for long: it returns 1 if the hook ran
        // and 0 at end of file if it did not.
        EXPECT_EQ(::read(marker[0], &byte, 1), 1) << c.command << ": the clipboard was not handed off";
        ::close(marker[0]);
    }
}

TEST(Process, ExitCodeOutsideTheRangeIsRefused)
{
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<shell::ProcessService>()); });
    harness.create_window("main");
    // The number is 2 to the power 32, whose low 32 bits are all zero. Cut down to an int it would
    // become 0 and end the process as a success, so it has to be refused before any conversion.
    // That the test goes on at all shows the process was not ended.
    auto result = harness.call("main", "plugin:process|exit", { { "code", 4294967296LL } });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32");
    // Leaving the code out is an error as well; no default is assumed.
    auto missing = harness.call("main", "plugin:process|exit");
    EXPECT_EQ(missing.value, "invalid args `code` for command `exit`: command exit missing required key code");
}

// ---------------------------------------------------------------- updater

std::string pubkey_file(std::string_view tag, std::string_view comment = "untrusted comment: minisign public key: 0706050403020100\n")
{
    // The key line holds 42 bytes: two of tag, eight of key id (0 to 7) and 32 of key (0xA0 to
    // 0xBF). These simple sequences let a test recognise each part by its position.
    std::string key(tag);
    for (int i = 0; i < 8; ++i)
        key.push_back(char(i));
    for (int i = 0; i < 32; ++i)
        key.push_back(char(0xA0 + i));
    // Encoded twice on purpose. The key is base64 within its line, and the whole two-line file is
    // then base64 again so that it fits into one settings string.
    return shell::base64_encode(std::string(comment) + shell::base64_encode(key) + "\n");
}

TEST(Updater, ConfiguredSettingsAreKept)
{
    // A plain pointer taken before ownership passes to the builder. It is used only while the
    // harness lives.
    shell::UpdaterService* service = nullptr;
    test_support::Harness harness([&](shell::Builder& builder) {
        auto updater = std::make_unique<shell::UpdaterService>();
        service = updater.get();
        builder.service(std::move(updater));
    });
    auto const& settings = service->settings();
    ASSERT_EQ(settings.endpoints.size(), 1u);
    // The placeholders are still unfilled in the parsed settings; putting values in is a separate
    // step, done by fill_endpoint.
    EXPECT_EQ(settings.endpoints[0],
        harness.app().context().config.maker_origin
            + "/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}");
    EXPECT_EQ(settings.install_mode, shell::InstallMode::Passive);
    // The key id of the build's key, as its comment shows it (little-endian).
    std::array<std::uint8_t, 8> expected_id {};
    auto decoded = shell::base64_decode(harness.app().context().service_settings("updater")->at("pubkey").get<std::string>());
    ASSERT_TRUE(decoded.has_value());
    std::string file(decoded->begin(), decoded->end());
    auto comment = file.substr(0, file.find('\n'));
    // The comment line ends in 16 hexadecimal digits, which is the key id's eight bytes.
    auto comment_id = comment.substr(comment.size() - 16);
    // Two digits make a byte, and the order is reversed: a comment ending in 0706050403020100 puts
    // 07 at index 7 and 00 at index 0, the order in which the bytes stand in the key itself.
    for (int i = 0; i < 8; ++i)
        expected_id[7 - i] = std::uint8_t(std::stoul(comment_id.substr(std::size_t(i) * 2, 2), nullptr, 16));
    EXPECT_EQ(settings.pubkey.key_id, expected_id);

    // Its commands come with the update checks.
    harness.create_window("main");
    // The service is registered but answers no commands, so the call ends as an unknown command.
    EXPECT_EQ(harness.call("main", "plugin:updater|check").value, "Command plugin:updater|check not found");
}

TEST(Updater, SettingsAreChecked)
{
    auto good_key = pubkey_file("Ed");
    // A null mode leaves the "windows" block out altogether, so those cases also cover settings
    // that do not mention an install mode.
    auto settings_with = [&](std::string endpoint, std::string key, shell::Json mode) {
        shell::Json settings { { "endpoints", { endpoint } }, { "pubkey", key } };
        if (!mode.is_null())
            settings["windows"] = { { "installMode", mode } };
        return settings;
    };
    auto const https = std::string("https://updates.example/api/update?target={{target}}");
    struct Case {
        shell::Json settings;
        shell::InsecureTransport transport;
        // Compared as a beginning only. For text that is not base64 just the common prefix is
        // given, which leaves the decoder's own wording free to change.
        std::optional<std::string> error; // none: accepted
    };
    // Each refused row spoils one thing and keeps the rest valid, so the message can only come
    // from that check. Plain http passes only with both a loopback address and the permission for
    // it: the same address is refused without the permission, and another host is refused even
    // with it.
    Case const cases[] {
        { settings_with(https, good_key, "quiet"), shell::InsecureTransport::Refused, std::nullopt },
        { settings_with("http://127.0.0.1:8123/u?v={{current_version}}", good_key, nullptr), shell::InsecureTransport::LoopbackAllowed, std::nullopt },
        { settings_with("http://127.0.0.1:8123/u", good_key, nullptr), shell::InsecureTransport::Refused,
            "the update endpoint http://127.0.0.1:8123/u does not use https" },
        { settings_with("http://updates.example/u", good_key, nullptr), shell::InsecureTransport::LoopbackAllowed,
            "the update endpoint http://updates.example/u does not use https" },
        { settings_with("ftp://updates.example/u", good_key, nullptr), shell::InsecureTransport::Refused,
            "the update endpoint ftp://updates.example/u is not an https URL" },
        { settings_with("https:///u", good_key, nullptr), shell::InsecureTransport::Refused, "the update endpoint https:///u names no host" },
        { settings_with("https://u.example/?os={{os}}", good_key, nullptr), shell::InsecureTransport::Refused,
            "the update endpoint https://u.example/?os={{os}} holds the unknown placeholder {{os}}" },
        { settings_with(https, good_key, "loud"), shell::InsecureTransport::Refused,
            "the updater's install mode \"loud\" is not one of \"passive\", \"basicUi\", \"quiet\"" },
        { settings_with(https, pubkey_file("ED"), nullptr), shell::InsecureTransport::Refused,
            "the updater public key is not a Minisign public key: the key line does not hold an Ed25519 key" },
        { settings_with(https, pubkey_file("Ed", "no comment\n"), nullptr), shell::InsecureTransport::Refused,
            "the updater public key is not a Minisign public key: the first line is not an untrusted comment" },
        { settings_with(https, "not base64!", nullptr), shell::InsecureTransport::Refused, std::string("the updater public key is not a Minisign public key: ") },
        { shell::Json { { "pubkey", good_key } }, shell::InsecureTransport::Refused, "the updater's \"endpoints\" is not a list of URLs" },
    };
    for (auto const& c : cases) {
        auto parsed = shell::parse_updater_settings(&c.settings, c.transport);
        if (!c.error) {
            EXPECT_TRUE(parsed.has_value()) << c.settings.dump() << ": " << parsed.error();
            // Nothing more to compare for an accepted row; going on would read an error that is
            // not there.
            continue;
        }
        ASSERT_FALSE(parsed.has_value()) << c.settings.dump();
        EXPECT_TRUE(parsed.error().starts_with(*c.error)) << parsed.error();
    }

    // The first row is parsed again to look at the values, which the loop does not do.
    auto accepted = shell::parse_updater_settings(&cases[0].settings, shell::InsecureTransport::Refused);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->install_mode, shell::InstallMode::Quiet);
    EXPECT_EQ(accepted->pubkey.key_id, (std::array<std::uint8_t, 8> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(accepted->pubkey.key[0], 0xA0);
    // The last key byte is 0xA0 + 31 = 0xBF. Together with the first byte it shows that the 32
    // bytes were cut at the right place, after the tag and the id.
    EXPECT_EQ(accepted->pubkey.key[31], 0xA0 + 31);
}

TEST(Updater, EndpointPlaceholdersAreFilledRawAndEncoded)
{
    shell::EndpointValues values { "linux", "x86_64", "2.0.0" };
    struct Case {
        char const* endpoint;
        char const* filled;
    };
    // Placeholders are recognised with literal braces and with percent-encoded ones, in upper or
    // lower case, since a URL parser may have encoded them. An unfinished placeholder is left as
    // it stands.
    Case const cases[] {
        { "https://m.example/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}",
            "https://m.example/api/update?target=linux&arch=x86_64&current_version=2.0.0" },
        { "https://m.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}", "https://m.example/linux/x86_64/2.0.0" },
        { "https://m.example/{{target}", "https://m.example/{{target}" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::fill_endpoint(c.endpoint, values), c.filled);
    // Values are percent-encoded as they go in, so the space in the version becomes %20 and cannot
    // break the URL.
    EXPECT_EQ(shell::fill_endpoint("https://m.example/?v={{current_version}}", { "linux", "x86_64", "2.1.0-beta 1" }),
        "https://m.example/?v=2.1.0-beta%201");
}

// ---------------------------------------------------------------- autostart

std::vector<std::string> parse_exec(std::string const& entry)
{
    // Undoes the layers of an Exec line in the order a launcher does: first the key file's
    // escapes, then doubled percent signs, then shell-style quoting. Another order would take one
    // layer's backslashes for another's. On any error it records a failure and returns an empty
    // list.
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::vector<std::string> argv;
    if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(file);
        return argv;
    }
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    // A missing Exec key gives an empty command, which g_shell_parse_argv rejects as an error, so
    // it is reported rather than passed off as an empty list.
    std::string command = exec ? exec : "";
    g_free(exec);
    g_key_file_free(file);
    // "%%" is a literal percent at this level; no field codes are used.
    for (std::size_t at = command.find("%%"); at != std::string::npos; at = command.find("%%", at + 1))
        command.erase(at, 1);
    gint argc = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(command.c_str(), &argc, &parsed, &error)) {
        ADD_FAILURE() << error->message << " in " << command;
        g_error_free(error);
        return argv;
    }
    for (gint i = 0; i < argc; ++i)
        argv.push_back(parsed[i]);
    // The strings were copied into the vector above, so GLib's array can go.
    g_strfreev(parsed);
    return argv;
}

TEST(Autostart, ExecLineQuotesWhatTheLauncherWouldSplitOrExpand)
{
    // Each argument list has to come back unchanged after writing and parsing. The third path
    // gathers the characters that are special at some layer: a quote, a dollar sign, backticks, a
    // backslash and a percent sign. The fourth list has an empty argument, which survives only if
    // it is quoted.
    std::vector<std::vector<std::string>> const cases {
        { "/usr/bin/morvantix", "--autostart" },
        { "/opt/My Apps/morvantix", "--autostart" },
        { "/home/a\"b/$HOME/`id`/back\\slash/100%/morvantix", "--autostart" },
        { "/usr/bin/morvantix", "", "two words", "semi;colon", "--name=x" },
    };
    for (auto const& argv : cases) {
        auto entry = shell::autostart_entry_text("Morvantix", argv);
        ASSERT_TRUE(entry.has_value()) << entry.error();
        EXPECT_EQ(parse_exec(*entry), argv) << *entry;
    }
    // Pins the exact text: the program is put in quotes even when it holds nothing special, while
    // a plain option stays bare.
    EXPECT_EQ(*shell::desktop_exec_value({ "/usr/bin/morvantix", "--autostart" }), "\"/usr/bin/morvantix\" --autostart");
    // A line break would end the Exec line and let the rest of the path be read as a key of its
    // own, so such a path is refused rather than escaped.
    EXPECT_FALSE(shell::desktop_exec_value({ "/usr/bin/morvantix\nExec=evil" }).has_value());
    EXPECT_FALSE(shell::desktop_exec_value({}).has_value());
}

TEST(Autostart, HiddenOrSwitchedOffEntriesDoNotCount)
{
    struct Case {
        char const* text;
        bool enabled;
    };
    // Either key can switch the entry off, and spaces around the equals sign or a carriage return
    // at the line's end do not hide it. Only the main group counts: in the last row Hidden belongs
    // to an action's group and is ignored.
    Case const cases[] {
        { "[Desktop Entry]\nType=Application\nExec=x\n", true },
        { "[Desktop Entry]\nHidden=true\n", false },
        { "[Desktop Entry]\nHidden = true\r\n", false },
        { "[Desktop Entry]\nHidden=false\n", true },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::autostart_entry_enabled(c.text), c.enabled) << c.text;
}

TEST(Autostart, EnableDisableAndIsEnabledFromTheMainWindow)
{
    test_support::TempFolder config;
    // Sends the entry into a temporary folder, so the test neither reads nor changes the autostart
    // entries of whoever runs it.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    test_support::Harness harness([](shell::Builder& builder) {
        builder.service(std::make_unique<shell::AutostartService>(std::vector<std::string> { "--autostart" }));
    });
    for (auto label : { "main", "prompt" })
        harness.create_window(label);
    auto entry = config.path() / "autostart" / "morvantix.desktop";

    EXPECT_EQ(harness.call("main", "plugin:autostart|is_enabled").value, false);
    auto enabled = harness.call("main", "plugin:autostart|enable");
    EXPECT_TRUE(enabled.ok) << enabled.value;
    EXPECT_EQ(enabled.value, nullptr);
    EXPECT_EQ(harness.call("main", "plugin:autostart|is_enabled").value, true);

    auto text = test_support::read_text(entry);
    // With no launcher function given, the entry names the running program, followed by the
    // arguments the service was built with.
    EXPECT_EQ(parse_exec(text), (std::vector<std::string> { own_executable(), "--autostart" }));
    for (auto line : { "[Desktop Entry]\n", "Type=Application\n", "Name=Morvantix\n", "X-GNOME-Autostart-enabled=true\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // An entry the desktop hid is rewritten whole, with nothing left beside it.
    std::ofstream(entry) << "[Desktop Entry]\nHidden=true\n";
    // The file exists but is hidden, so the answer has to come from its content and not from its
    // presence.
    EXPECT_EQ(harness.call("main", "plugin:autostart|is_enabled").value, false);
    EXPECT_TRUE(harness.call("main", "plugin:autostart|enable").ok);
    EXPECT_EQ(harness.call("main", "plugin:autostart|is_enabled").value, true);
    // Counts everything in the folder. A temporary file left over from the rewriting would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    // The second round disables what is already gone; that has to succeed as well.
    for (int i = 0; i < 2; ++i) {
        auto disabled = harness.call("main", "plugin:autostart|disable");
        EXPECT_TRUE(disabled.ok) << disabled.value;
        EXPECT_FALSE(fs::exists(entry));
    }
    EXPECT_EQ(harness.call("main", "plugin:autostart|is_enabled").value, false);
    // The refusal comes from the permission rules, not from the service, which has just answered
    // the same command for the main window.
    EXPECT_EQ(harness.call("prompt", "plugin:autostart|enable").value, "Command plugin:autostart|enable not allowed by ACL");
}

// The entry names the program the launcher gives, not the running file: a
// version an update installed is removed two updates later.
TEST(Autostart, TheEntryNamesTheLauncherThatLasts)
{
    test_support::TempFolder config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    fs::path given;
    test_support::Harness harness([&](shell::Builder& builder) {
        builder.service(std::make_unique<shell::AutostartService>(std::vector<std::string> { "--autostart" },
            [&](shell::App&, fs::path const& self) {
                given = self;
                return fs::path("/home/someone/.local/share/morvantix/app/current/bin/morvantix");
            }));
    });
    harness.create_window("main");
    ASSERT_TRUE(harness.call("main", "plugin:autostart|enable").ok);
    // The function receives the path of the running program, from which it can decide what to
    // return. The next check shows that its answer, not this path, ends up in the entry.
    EXPECT_EQ(given, own_executable());
    EXPECT_EQ(parse_exec(test_support::read_text(config.path() / "autostart" / "morvantix.desktop")),
        (std::vector<std::string> { "/home/someone/.local/share/morvantix/app/current/bin/morvantix", "--autostart" }));
}

// ---------------------------------------------------------------- OS information

TEST(OsInfo, ValuesOfThisMachine)
{
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared; otherwise the
    // settings of the machine running the test would decide the locale.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    auto info = shell::current_os_info();
    utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.os_type, "linux");
    EXPECT_EQ(info.family, "unix");
    EXPECT_EQ(info.exe_extension, "");
    EXPECT_EQ(info.arch, shell::arch_name(names.machine));
    EXPECT_FALSE(info.version.empty());
    EXPECT_EQ(info.locale, "de-DE");
}

TEST(OsInfo, NamesVersionsAndLocales)
{
    std::pair<char const*, char const*> const arches[] { { "x86_64", "x86_64" }, { "i686", "x86" }, { "aarch64", "aarch64" }, { "armv7l", "arm" } };
    for (auto [machine, name] : arches)
        EXPECT_EQ(shell::arch_name(machine), name);

    // The version comes from VERSION_ID, with or without quotes. Where that is absent or empty,
    // the kernel release passed as the second argument takes its place.
    std::pair<char const*, char const*> const versions[] {
        { "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "12" },
        { "NAME=Fedora\nVERSION_ID=40\n", "40" },
        { "ID=debian\nVERSION_ID=''\n", "6.1.0-18-amd64" },
        { "NAME=Debian GNU/Linux\nID=debian\n", "6.1.0-18-amd64" },
        { "", "6.1.0-18-amd64" },
    };
    for (auto [os_release, version] : versions)
        EXPECT_EQ(shell::os_version(os_release, "6.1.0-18-amd64"), version) << os_release;

    // The codeset after the dot and the modifier after the at sign are dropped, and the underscore
    // becomes a hyphen: "sr_RS.UTF-8@latin" gives "sr-RS". C and POSIX name no language, so they
    // give no tag, with or without a codeset.
    std::pair<char const*, std::optional<std::string>> const locales[] {
        { "en_US.UTF-8", "en-US" }, { "de_DE@euro", "de-DE" }, { "sr_RS.UTF-8@latin", "sr-RS" }, { "fr", "fr" },
        { "C", std::nullopt }, { "C.UTF-8", std::nullopt }, { "POSIX", std::nullopt }, { "", std::nullopt },
    };
    for (auto const& [posix, tag] : locales)
        EXPECT_EQ(shell::bcp47_from_posix_locale(posix), tag) << posix;

    struct Env {
        std::optional<std::string> all, messages, lang;
        std::optional<std::string> locale;
    };
    // The first variable that has a value wins, in the order LC_ALL, LC_MESSAGES, LANG. The third
    // row shows that an empty LC_ALL counts as unset and does not block the ones after it.
    Env const environments[] {
        { "fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "fr-FR" },
        { std::nullopt, "de_DE.UTF-8", "en_US.UTF-8", "de-DE" },
        { "", std::nullopt, "en_GB.UTF-8", "en-GB" },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& e : environments) {
        ScopedEnv all("LC_ALL", e.all);
        ScopedEnv messages("LC_MESSAGES", e.messages);
        ScopedEnv lang("LANG", e.lang);
        EXPECT_EQ(shell::locale_from_environment(), e.locale);
    }
}

TEST(OsInfo, PageScriptCarriesTheValuesAsJson)
{
    // The version holds text that would end the string, the call or the script element if pasted
    // in raw, and U+2028, which JavaScript treats as a line break. The missing locale has to come
    // out as null.
    shell::OsInfo info { "linux", "linux", "x86_64", "unix", "", "12\"});alert(1);//</script>\u2028", std::nullopt };
    auto script = shell::os_info_page_script(info);
    std::string const head = "Object.defineProperty(window,\"__MORVANTIX_OS__\",{value:Object.freeze(";
    std::string const tail = "),writable:false,configurable:false,enumerable:false});";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    // What lies between the fixed head and tail is the JSON object itself, so it can be checked by
    // parsing it.
    auto literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    // Only printable ASCII is allowed, so U+2028 must have been written as an escape. The bytes of
    // its UTF-8 form would fail this test.
    EXPECT_TRUE(std::ranges::all_of(literal, [](char c) { return c >= 0x20 && c < 0x7f; })) << literal;
    EXPECT_EQ(shell::Json::parse(literal),
        shell::Json({ { "platform", "linux" }, { "os_type", "linux" }, { "arch", "x86_64" }, { "family", "unix" },
            { "version", info.version }, { "exe_extension", "" }, { "locale", nullptr } }));
}

// ---------------------------------------------------------------- the pages' calls

struct PageCalls : ::testing::Test {
    // A new harness is built for each test, so stored passwords, clipboard text and opened
    // addresses never carry over. The order of registration is itself checked by the page script
    // test.
    test_support::Harness harness { [](shell::Builder& builder) {
        builder.service(std::make_unique<shell::OsInfoService>());
        builder.service(std::make_unique<shell::OpenerService>());
        builder.service(std::make_unique<shell::KeyringService>());
        builder.service(std::make_unique<shell::ClipboardService>());
        builder.service(std::make_unique<shell::AccessibilityService>());
    } };

    void SetUp() override
    {
        for (auto label : { "main", "prompt", "minimal-indicator" })
            harness.create_window(label);
    }
};

TEST_F(PageCalls, ServicesPageScriptsReachTheBackendInRegistrationOrder)
{
    auto const& scripts = harness.backend().page_scripts;
    // Five services are registered but only two of them bring a page script; OS information was
    // registered before the opener, so its script comes first.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], shell::os_info_page_script(shell::current_os_info()));
    EXPECT_NE(scripts[0].find("\"os_type\":\"linux\""), std::string::npos);
    EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);
}

TEST_F(PageCalls, AccessibilityIsAlwaysGranted)
{
    for (auto kind : { "accessibility", "camera", "full_disk_access", "input_monitoring", "microphone", "screen_recording" }) {
        for (auto verb : { "check_", "request_" }) {
            // The six kinds and two verbs make twelve commands, such as check_camera_permission.
            auto command = std::string("plugin:macos-permissions|") + verb + kind + "_permission";
            auto result = harness.call("main", command);
            EXPECT_TRUE(result.ok) << command << ": " << result.value;
            EXPECT_EQ(result.value, true) << command;
        }
    }
}

TEST_F(PageCalls, OpenerChecksTheScopeThenHandsTheUrlToTheBackend)
{
    struct Case {
        shell::Json args;
        std::optional<std::string> error; // none: opened
    };
    // Web and mail addresses are inside the scope, while file and javascript ones are refused with
    // the address quoted. Naming a program is refused even though the address alone would be
    // acceptable.
    Case const cases[] {
        { { { "url", "https://www.morvantix.com/help?x=1" } }, std::nullopt },
        { { { "url", "mailto:support@morvantix.com" } }, std::nullopt },
        { { { "url", "file:///etc/passwd" } }, "Not allowed to open url file:///etc/passwd" },
        { { { "url", "javascript:alert(1)" } }, "Not allowed to open url javascript:alert(1)" },
        { { { "url", "https://x.example" }, { "with", "firefox" } },
            "opening an address with a named program is not supported; it opens in the default program" },
        { shell::Json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url" },
    };
    for (auto const& c : cases) {
        auto result = harness.call("main", "plugin:opener|open_url", c.args);
        EXPECT_EQ(result.ok, !c.error) << c.args.dump();
        // An opened address answers null, and a refused one answers its error as a plain string.
        EXPECT_EQ(result.value, c.error ? shell::Json(*c.error) : shell::Json(nullptr)) << c.args.dump();
    }
    // Only the two accepted addresses may have reached the backend, which shows that the check
    // comes before the opening.
    EXPECT_EQ(harness.backend().opened_uris,
        (std::vector<std::string> { "https://www.morvantix.com/help?x=1", "mailto:support@morvantix.com" }));
    EXPECT_EQ(harness.call("main", "plugin:opener|reveal_item_in_dir", { { "path", "/tmp" } }).value,
        "Command plugin:opener|reveal_item_in_dir is not supported");
}

TEST_F(PageCalls, OsCommandsAreNotSupported)
{
    for (auto command : { "platform", "os_type", "arch", "locale", "version" }) {
        auto full = std::string("plugin:os|") + command;
        EXPECT_EQ(harness.call("prompt", full).value, "Command " + full + " is not supported");
    }
}

TEST_F(PageCalls, PasswordsAreKeptByServiceAndAccount)
{
    struct Step {
        char const* label;
        char const* command;
        shell::Json args;
        shell::Json answer;
    };
    shell::Json const openai { { "service", "morvantix" }, { "account", "openai" } };
    shell::Json const openrouter { { "service", "morvantix" }, { "account", "openrouter" } };
    // Takes the key by value, so adding the password leaves the shared lookup arguments unchanged.
    auto with_password = [](shell::Json key, char const* password) {
        key["password"] = password;
        return key;
    };
    // The steps build on one another and must stay in this order. They show that a password is
    // found only under the same service and account, that a second set replaces the first, that
    // one window reads what another stored, and that a missing entry reads as null. Deleting an
    // entry that is already gone still succeeds.
    Step const steps[] {
        { "prompt", "get_password", openai, nullptr },
        { "main", "set_password", with_password(openai, "sk-one"), nullptr },
        { "prompt", "get_password", openai, "sk-one" },
        { "main", "get_password", openrouter, nullptr },
        { "main", "get_password", { { "service", "other" }, { "account", "openai" } }, nullptr },
        { "main", "set_password", with_password(openai, "sk-two"), nullptr },
        { "prompt", "get_password", openai, "sk-two" },
        { "main", "delete_password", openai, nullptr },
        { "prompt", "get_password", openai, nullptr },
        { "main", "delete_password", openai, nullptr },
    };
    for (auto const& step : steps) {
        auto command = std::string("plugin:keyring|") + step.command;
        auto result = harness.call(step.label, command, step.args);
        EXPECT_TRUE(result.ok) << command << ": " << result.value;
        EXPECT_EQ(result.value, step.answer) << command << " " << step.args.dump();
    }

    // The core reads the same store.
    EXPECT_TRUE(harness.call("main", "plugin:keyring|set_password", with_password(openrouter, "sk-or")).ok);
    // Looks into the store directly, without a page call, to confirm that both ways lead to the
    // same entries.
    auto store = harness.app().state<shell::MemoryCredentials>();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get("morvantix", "openrouter"), "sk-or");
}

TEST_F(PageCalls, KeyringErrorsNeverQuoteAPassword)
{
    // A number in place of the password forces the type error. Elsewhere such a message quotes the
    // offending value, as with the exit code; here it must leave the value out, because it may be
    // the secret itself.
    shell::Json args { { "service", "morvantix" }, { "account", "openai" }, { "password", 987654321 } };
    auto result = harness.call("main", "plugin:keyring|set_password", args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "invalid args `password` for command `set_password`: invalid type, expected a string");
    auto missing = harness.call("main", "plugin:keyring|get_password", { { "service", "morvantix" } });
    EXPECT_EQ(missing.value, "invalid args `account` for command `get_password`: command get_password missing required key account");
    EXPECT_EQ(harness.call("main", "plugin:keyring|get_secret", { { "service", "s" }, { "account", "a" } }).value,
        "Command plugin:keyring|get_secret is not supported");
}

TEST_F(PageCalls, ClipboardTextRoundTrips)
{
    // Before anything is written the answer is null, which is kept apart from the empty string
    // that a page may write on purpose.
    EXPECT_EQ(harness.call("main", "plugin:clipboard-manager|read_text").value, nullptr);
    // The empty text comes last because the checks after the loop expect it to be what the
    // clipboard holds.
    for (auto text : { "Grüße, \"world\"\n", "" }) {
        auto written = harness.call("prompt", "plugin:clipboard-manager|write_text", { { "text", text } });
        EXPECT_TRUE(written.ok) << written.value;
        EXPECT_EQ(harness.call("main", "plugin:clipboard-manager|read_text").value, text);
    }
    // The wrong type is refused before anything is written, so the empty text from the loop stays
    // in place. Clipboard text is not treated like a password, and the message quotes the value.
    EXPECT_EQ(harness.call("main", "plugin:clipboard-manager|write_text", { { "text", 5 } }).value,
        "invalid args `text` for command `write_text`: invalid type: integer `5`, expected a string");
    // The pages' writes go to the backend's clipboard and move its change count.
    EXPECT_EQ(harness.backend().read_clipboard_text(std::chrono::milliseconds(1000)).value(), std::optional<std::string>(""));
    // Two writes from the loop and none from the refused call make two. Reading does not move the
    // count.
    EXPECT_EQ(harness.backend().clipboard_change_count(), 2u);
}

} // namespace
