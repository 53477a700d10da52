// What the bridge grants a hostile peer: bounded memory per peer and in all,
// time-outs for silent peers, a connection cap, and a pause when descriptors
// run out. Short limits stand in for the real ones.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace headless_test {
namespace {

using namespace std::chrono_literals;

// A field of /proc/self/status in its own unit (kB for sizes).
long own_status(std::string const& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Clock ticks the process has run, user and system.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values { std::istream_iterator<std::string>(fields), {} };
    return std::stol(values.at(11)) + std::stol(values.at(12)); // utime, stime
}

int highest_open_descriptor()
{
    int highest = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (auto* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            highest = std::max(highest, std::atoi(entry->d_name));
    }
    closedir(dir);
    return highest;
}

// Sends `count` calls of `command` with ids from `first` on, each with `pad`
// bytes of args.
void send_calls(WsClient& ws, char const* command, int first, int count, std::size_t pad = 0)
{
    for (int id = first; id < first + count; ++id)
        ws.send_text(Json { { "id", id }, { "cmd", command }, { "args", { { "pad", std::string(pad, 'p') } } } }.dump());
}

TEST(HeadlessLimits, APeerThatDoesNotReadIsClosedAndTheProcessDoesNotGrow)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_write_queue = 256u << 10;
    Running running(host, options);
    WsClient ws(running, "main", running.origin());

    // Pings, which the bridge answers, from a peer that never reads the pongs:
    // each a masked ping of 125 bytes with a zero mask.
    std::string const ping = std::string("\x89\xfd") + std::string(4, '\0') + std::string(125, 'p');
    std::string pings;
    while (pings.size() < (64u << 10))
        pings += ping;

    long const peak_before = own_status("VmHWM");
    std::size_t sent = 0;
    bool refused = false;
    while (sent < (64u << 20)) {
        if (!ws.send_raw(pings)) {
            refused = true;
            break;
        }
        sent += pings.size();
    }
    long const growth_kb = own_status("VmHWM") - peak_before;
    EXPECT_TRUE(refused) << "the bridge took " << (sent >> 20) << " MiB of pings and kept the peer";
    EXPECT_LT(growth_kb, 32 * 1024) << "the process grew by " << growth_kb / 1024 << " MiB";

    // The bridge itself goes on.
    WsClient page(running, "main", running.origin());
    page.send_text(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(page.read_json(), Json::parse(R"({"id":1,"ok":{}})"));
}

// A large reply behind a push still being written reaches a peer that reads:
// the bound is on what waits before a message, not on the message.
TEST(HeadlessLimits, ALargeReplyBehindAPendingWriteReachesAPeerThatReads)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_write_queue = (32u << 20) + (64u << 10);
    Running running(host, options);
    WsClient ws(running, "main", running.origin());
    // More than the socket buffers hold while the peer does not read yet.
    auto const push = Json { { "event", "big" }, { "payload", std::string(32u << 20, 'b') } }.dump();
    running.on_main([&] { running.backend().push("main", push); });
    send_calls(ws, "echo", 1, 1, 1u << 20);
    auto first = ws.read_frame();
    EXPECT_EQ(first.payload.size(), push.size());
    auto reply = ws.read_json();
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["ok"]["pad"].get<std::string>().size(), 1u << 20);
}

// While the queues of all peers together hold their total, a peer with
// anything queued that is given more is dropped.
TEST(HeadlessLimits, WritesQueuedForAllPeersTogetherAreBounded)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_write_queue = 128u << 20;
    options.limits.max_write_queue_total = 48u << 20;
    Running running(host, options);
    WsClient main(running, "main", running.origin());
    WsClient prompt(running, "prompt", running.origin());
    // Neither reads yet: more than the socket buffers hold stays queued.
    auto const big = Json { { "event", "big" }, { "payload", std::string(32u << 20, 'b') } }.dump();
    running.on_main([&] {
        running.backend().push("main", big);
        running.backend().push("prompt", big);
        running.backend().push("prompt", R"({"event":"small"})");
    });
    // Dropped at once: what it gets is a part of the first message, and nothing after.
    auto const got = prompt.read_until_closed();
    EXPECT_LT(got.size(), big.size()) << "the peer past the total was not dropped";
    EXPECT_EQ(got.find("small"), std::string::npos);
    EXPECT_EQ(main.read_frame().payload.size(), big.size());
    main.send_text(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(main.read_json(), Json::parse(R"({"id":1,"ok":{}})"));
}

// Starts a message of `size` bytes that is not finished, and waits until the
// bridge has read it (a ping after it is answered).
void hold_unfinished(WsClient& ws, std::size_t size)
{
    ws.send_frame(0x1, R"({"id":1,"cmd":"echo","args":{"s":")" + std::string(size, 'u'), Fin::No);
    ws.send_frame(0x9, "read?");
    auto pong = ws.read_frame();
    EXPECT_EQ(pong.opcode, 0xa);
}

struct Holder {
    char const* name;
    // Sends what the bridge must hold and answers what came back.
    std::function<std::string(Running const&)> hold;
    std::string refusal;
};

TEST(HeadlessLimits, UnfinishedInputIsBoundedAcrossConnections)
{
    std::vector<Holder> cases {
        { "a fragmented message",
            [](Running const& running) {
                WsClient ws(running, "main", running.origin());
                ws.send_frame(0x1, std::string(30000, 'x'), Fin::No);
                return std::to_string(ws.read_close_code());
            },
            "1009" },
        { "a request body",
            [](Running const& running) {
                Client client(running.port());
                client.write("POST /__control/invoke HTTP/1.1\r\nHost: a\r\nContent-Length: 40000\r\n\r\n"
                    + std::string(30000, 'x'));
                return std::to_string(client.read_response().status);
            },
            "503" },
    };
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_unfinished_total = 64u << 10;
    options.limits.max_message_size = 1u << 20;
    Running running(host, options);

    WsClient first(running, "main", running.origin());
    WsClient second(running, "main", running.origin());
    hold_unfinished(first, 30000);
    hold_unfinished(second, 30000);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hold(running), c.refusal);
    }

    // Those within the total finish their messages and are answered.
    first.send_frame(0x0, R"("}})");
    auto reply = first.read_json();
    EXPECT_EQ(reply["ok"]["s"].get<std::string>().size(), 30000u);
    // What a refused or finished message held is free again.
    WsClient third(running, "main", running.origin());
    hold_unfinished(third, 30000);
    third.send_frame(0x0, R"("}})");
    EXPECT_EQ(third.read_json()["id"], 1);
}

TEST(HeadlessLimits, CallsWaitingForAnAnswerAreBoundedPerConnectionAndInAll)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_calls_per_connection = 4;
    options.limits.max_calls_total = 6;
    options.limits.max_call_bytes_per_connection = 4u << 10;
    options.limits.max_call_bytes_total = 6u << 10;
    Running running(host, options);

    WsClient first(running, "main", running.origin());
    send_calls(first, "hold", 1, 5);
    EXPECT_EQ(first.read_json(), Json::parse(R"({"id":5,"err":"too many calls waiting for an answer: at most 4 on one connection"})"));
    host.wait_until([&] { return host.held() == 4; });

    WsClient second(running, "main", running.origin());
    send_calls(second, "hold", 1, 3);
    EXPECT_EQ(second.read_json(), Json::parse(R"({"id":3,"err":"too many calls waiting for an answer: at most 6 in all"})"));
    host.wait_until([&] { return host.held() == 6; });
    // A call that is refused is not passed on, and the others still are answered.
    host.release_held();
    std::vector<Json> replies;
    for (int i = 0; i < 4; ++i)
        replies.push_back(first.read_json());
    for (int id = 1; id <= 4; ++id)
        EXPECT_NE(std::ranges::find(replies, Json { { "id", id }, { "ok", nullptr } }), replies.end()) << id;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(second.read_json()["ok"], nullptr);

    // By size: a call that finds nothing in flight goes whatever its size;
    // behind another, the bound holds.
    send_calls(first, "hold", 10, 1, 6u << 10);
    send_calls(first, "hold", 11, 1);
    EXPECT_EQ(first.read_json(), Json::parse(R"({"id":11,"err":"the calls waiting for an answer may hold at most 4 KiB on one connection"})"));
    send_calls(second, "hold", 20, 1);
    EXPECT_EQ(second.read_json(), Json::parse(R"({"id":20,"err":"the calls waiting for an answer may hold at most 6 KiB in all"})"));
    host.wait_until([&] { return host.held() == 1; });
    host.release_held();
    EXPECT_EQ(first.read_json(), Json::parse(R"({"id":10,"ok":null})"));
    send_calls(second, "echo", 21, 1);
    EXPECT_EQ(second.read_json()["id"], 21);
    EXPECT_EQ(host.calls().size(), 8u) << "a refused call reached the core";
}

TEST(HeadlessLimits, AClosedPeersWaitingCallsAreDropped)
{
    FakeHost host;
    Running running(host);
    {
        WsClient peer(running, "main", running.origin());
        send_calls(peer, "hold", 1, 3);
        host.wait_until([&] { return host.held() == 3; });
        EXPECT_EQ(host.held_wanted(), 3u);
    }
    // Work the core took is told the peer went: queued work for it can be dropped.
    host.wait_until([&] { return host.held_wanted() == 0; });

    // Calls still waiting for the main thread when the peer goes never reach the core.
    std::promise<void> release;
    std::promise<void> blocked;
    running.backend().post([&] {
        blocked.set_value();
        release.get_future().wait();
    });
    blocked.get_future().wait();
    {
        WsClient peer(running, "main", running.origin());
        send_calls(peer, "echo", 1, 20);
        peer.send_frame(0x8, std::string("\x03\xe8", 2));
        EXPECT_EQ(peer.read_close_code(), 1000);
        EXPECT_EQ(peer.read_until_closed(), "");
    }
    auto const seen = host.calls().size();
    release.set_value();
    WsClient fresh(running, "main", running.origin());
    send_calls(fresh, "echo", 1, 1);
    EXPECT_EQ(fresh.read_json()["id"], 1);
    EXPECT_EQ(host.calls().size(), seen + 1) << "calls of the closed peer reached the core";
}

// Peers that send calls and never read the answers, to a core that answers
// none of them meanwhile: what waits stays bounded, the peers are dropped once
// their refusals pile up, and once the core answers, a fresh caller is too.
TEST(HeadlessLimits, AFloodOfUnreadCallsStaysBoundedAndAFreshCallerIsAnswered)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_write_queue = 256u << 10;
    Running running(host, options);
    long const peak_before = own_status("VmHWM");
    std::vector<std::thread> flooders;
    std::atomic<long> sent = 0;
    std::atomic<std::size_t> most_held = 0;
    for (int i = 0; i < 3; ++i) {
        flooders.emplace_back([&] {
            auto const until = std::chrono::steady_clock::now() + 2s;
            while (std::chrono::steady_clock::now() < until) {
                WsClient flooder(running, "main", running.origin());
                while (std::chrono::steady_clock::now() < until && flooder.send_frame(0x1, R"({"id":1,"cmd":"hold"})")) {
                    if (++sent % 1000 == 0) {
                        auto held = host.held();
                        for (auto most = most_held.load(); held > most && !most_held.compare_exchange_weak(most, held);)
                            ;
                    }
                }
            }
        });
    }
    for (auto& flooder : flooders)
        flooder.join();
    long const growth_kb = own_status("VmHWM") - peak_before;
    EXPECT_LE(std::max(most_held.load(), host.held()), options.limits.max_calls_total);

    host.release_held();
    auto const started = std::chrono::steady_clock::now();
    WsClient fresh(running, "main", running.origin());
    send_calls(fresh, "echo", 1, 1);
    EXPECT_EQ(fresh.read_json(), Json::parse(R"({"id":1,"ok":{"pad":""}})"));
    auto const waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("%ld unread calls from 3 peers in 2 s, at most %zu waiting; the process grew by %ld MiB; "
                "a fresh caller waited %lld ms\n",
        sent.load(), std::max(most_held.load(), host.held()), growth_kb / 1024, static_cast<long long>(waited.count()));
}

struct SilentCase {
    char const* name;
    std::string bytes;
    int first_status; // 0: none
    int last_status;  // what ends the connection; 0: a close without a word
};

TEST(HeadlessLimits, ConnectionsThatSendNoWholeRequestInTimeAreClosed)
{
    std::vector<SilentCase> cases {
        { "silent from the start", "", 0, 0 },
        { "half-sent header", "GET /index.html HTTP/1.1\r\nHost: a\r\n", 0, 408 },
        { "half-sent body", "POST /__control/invoke HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n{", 0, 408 },
        { "silent after an answer", http_request("GET", "/plain.txt"), 200, 0 },
        { "half-sent upgrade", "GET /__bridge?label=main HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\n", 0, 408 },
    };
    FakeHost host;
    shell::headless::Options options;
    options.limits.request_timeout = 300ms;
    Running running(host, options);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(running.port());
        client.write(c.bytes);
        if (c.first_status) {
            EXPECT_EQ(client.read_response().status, c.first_status);
        }
        auto last = client.read_response();
        EXPECT_EQ(last.status, c.last_status);
        EXPECT_EQ(client.read_until_closed(), "");
    }
}

TEST(HeadlessLimits, AWebSocketThatAnswersNoPingIsClosed)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.ping_interval = 200ms;
    // Long enough for a loaded machine to answer; waited for only by the silent peer.
    options.limits.pong_timeout = 2s;
    options.limits.request_timeout = 1s;
    Running running(host, options);

    // A page that answers stays, however long it is quiet.
    WsClient answering(running, "main", running.origin());
    for (int round = 0; round < 3; ++round) {
        auto ping = answering.read_frame();
        ASSERT_EQ(ping.opcode, 0x9);
        answering.send_frame(0xa, ping.payload);
    }
    answering.send_text(R"({"id":1,"cmd":"echo"})");
    auto reply = answering.read_frame();
    while (reply.opcode == 0x9) { // a ping may come before the reply
        answering.send_frame(0xa, reply.payload);
        reply = answering.read_frame();
    }
    EXPECT_EQ(Json::parse(reply.payload), Json::parse(R"({"id":1,"ok":{}})"));

    // One that does not is closed, and the TCP connection ends too.
    WsClient silent(running, "main", running.origin());
    EXPECT_EQ(silent.read_frame().opcode, 0x9);
    EXPECT_EQ(silent.read_close_code(), 1001);
    EXPECT_EQ(silent.read_until_closed(), "");
}

TEST(HeadlessLimits, ConnectionsPastTheCapWaitUntilOneEnds)
{
    FakeHost host;
    shell::headless::Options options;
    options.limits.max_connections = 2;
    options.limits.request_timeout = 60s;
    Running running(host, options);

    // An upgraded connection keeps the slot its request had.
    auto page = std::make_unique<WsClient>(running, "main", running.origin());
    ASSERT_EQ(page->handshake().status, 101);
    Client kept(running.port());
    kept.write(http_request("GET", "/plain.txt"));
    EXPECT_EQ(kept.read_response().status, 200);

    Client waiting(running.port());
    waiting.write(http_request("GET", "/plain.txt"));
    EXPECT_TRUE(waiting.quiet_for(300ms)) << "a third connection was served";

    page.reset();
    EXPECT_EQ(waiting.read_response().status, 200);
}

TEST(HeadlessLimits, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
    // The bridge runs in a child whose descriptors are few; fork before any
    // thread exists so the child may start its own.
    ASSERT_EQ(own_status("Threads"), 1) << "run this test in a process of its own";
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        FakeHost host;
        shell::headless::Options options;
        options.limits.request_timeout = 60s;
        options.limits.max_connections = 1000;
        Running running(host, options);
        // Every free descriptor is taken, then three are given back: room
        // for three connections.
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 4);
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        for (int i = 0; i < 3; ++i) {
            close(taken.back());
            taken.pop_back();
        }
        std::uint16_t port = running.port();
        (void)!write(to_parent[1], &port, sizeof port);
        char done = 0;
        (void)!read(to_child[0], &done, 1); // until the parent closes its end
        _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    std::uint16_t port = 0;
    ASSERT_EQ(read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    std::vector<std::unique_ptr<Client>> served;
    std::unique_ptr<Client> waiting;
    for (int i = 0; i < 16 && !waiting; ++i) {
        auto client = std::make_unique<Client>(port);
        client->write(http_request("GET", "/plain.txt"));
        if (client->quiet_for(1s)) {
            waiting = std::move(client);
            break;
        }
        EXPECT_EQ(client->read_response().status, 200);
        served.push_back(std::move(client));
    }
    ASSERT_TRUE(waiting) << "the child's descriptors did not run out";

    long const ticks_before = cpu_ticks(child);
    std::this_thread::sleep_for(1s);
    long const used = cpu_ticks(child) - ticks_before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "the bridge used " << used << " ticks of a second while it could not accept";

    // A descriptor comes free: the page that waited gets in.
    served.clear();
    EXPECT_EQ(waiting->read_response().status, 200);

    close(to_child[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace headless_test
