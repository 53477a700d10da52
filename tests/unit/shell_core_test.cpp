/*
 * Checks the shell's core pieces: the responder, the state registry, the task pool, hops to the
 * main thread and the channel that streams messages to a window. Most tests build their own
 * harness and drive its backend from the test thread, which acts as the app's main thread, so work
 * sent there runs only while a test pumps. The two services at the bottom read a channel argument
 * from the call, send through it and then resolve. Their messages end up in the backend's list of
 * pushes, each a window label with JSON text, which the channel tests compare.
 */
#include "support/harness.hpp"

#include <shell/args.hpp>
#include <shell/channel.hpp>
#include <shell/service.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace {

TEST(Responder, AnswersExactlyOnce)
{
    std::vector<shell::Reply> replies;
    {
        // The inner scope ends before the count is checked, so a responder that was already
        // answered must also add nothing when it is destroyed.
        shell::Responder responder([&](shell::Reply r) { replies.push_back(std::move(r)); });
        responder.resolve(1);
        responder.resolve(2);
        responder.reject("late");
        EXPECT_TRUE(responder.answered());
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].value, 1);

    replies.clear();
    {
        shell::Responder dropped([&](shell::Reply r) { replies.push_back(std::move(r)); });
        // Both objects die at the closing brace with no answer given. Exactly one reply may come
        // of it: the moved-to responder reports the drop, the moved-from one stays silent.
        shell::Responder moved = std::move(dropped);
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].value, "command was dropped without an answer");
}

// Stored and looked up by type alone; the values 1 and 2 tell which registration was kept.
struct Counter {
    int value;
};

TEST(ManagedState, FirstRegistrationWins)
{
    test_support::Harness harness;
    auto& app = harness.app();
    EXPECT_EQ(app.state<Counter>(), nullptr);
    EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter { 1 })));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter { 2 })));
    EXPECT_EQ(app.state<Counter>()->value, 1);
}

TEST(TaskPool, BlockedTasksDoNotStarveOthers)
{
    test_support::Harness harness;
    auto& app = harness.app();
    // All 32 tasks wait on one latch that opens only after the check, so a pool capped at 32
    // threads or fewer would never reach the 33rd task and the wait would time out.
    constexpr int blocked = 32;
    std::latch release(1);
    std::atomic<int> started = 0;
    for (int i = 0; i < blocked; ++i) {
        app.spawn([&] {
            ++started;
            release.wait();
        });
    }
    std::promise<void> ran;
    app.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.count_down();
}

TEST(MainThread, CallOnMainRunsThereAndReturns)
{
    test_support::Harness harness;
    auto& app = harness.app();
    EXPECT_TRUE(app.is_main_thread());
    std::atomic<bool> done = false;
    std::atomic<bool> ran_on_main = false;
    app.spawn([&] {
        ran_on_main = app.call_on_main([&] { return app.is_main_thread(); });
        done = true;
    });
    // The task waits for a result that the main thread must produce, so this thread has to pump
    // rather than block. `done` is set last, so `ran_on_main` holds its final value once the loop
    // ends.
    harness.backend().pump_until([&] { return done.load(); });
    EXPECT_TRUE(ran_on_main);
}

// Sends numbered messages from a task, as the streaming commands do.
class BurstService final : public shell::Service {
public:
    std::string_view name() const override { return "burst"; }
    bool handle(shell::App& app, shell::AdmittedCall const&, shell::Invoke& call) override
    {
        auto channel = shell::required_arg<shell::Channel>(call, "channel");
        if (!channel) {
            call.responder.reject(channel.error());
            // True even for a bad argument: the call was taken and has its answer.
            return true;
        }
        // The task can outlive `handle`, so it takes its own channel and responder instead of a
        // reference to the call. The shared pointer lets the lambda's const body resolve the
        // responder.
        app.spawn([channel = *channel, responder = std::make_shared<shell::Responder>(std::move(call.responder))] {
            for (int n = 0; n < 1000; ++n)
                channel.send(n);
            responder->resolve("done");
        });
        return true;
    }
};

// Sends each message twice in turn: as a value, and as the same value already written as text.
class EncodedService final : public shell::Service {
public:
    std::string_view name() const override { return "encoded"; }
    bool handle(shell::App&, shell::AdmittedCall const&, shell::Invoke& call) override
    {
        auto channel = shell::required_arg<shell::Channel>(call, "channel");
        if (!channel) {
            call.responder.reject(channel.error());
            return true;
        }
        // The quote, the accented letter and the newline would show text that was escaped twice or
        // re-encoded on its way out.
        for (auto const& message : { shell::Json { { "event", "Token" }, { "data", { { "delta", "a\"\u00e9\n" } } } }, shell::Json(7) }) {
            channel->send(message);
            channel->send_encoded(message.dump());
        }
        call.responder.resolve("done");
        return true;
    }
};

TEST(Channel, AMessageWrittenAsTextGoesOutAsTheValueWould)
{
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<EncodedService>()); },
        [](shell::Context& context) {
            context.authority.add_grant("plugin:encoded|go", shell::GrantRecord { { "main" }, {}, true, std::nullopt, std::nullopt });
        });
    harness.create_window("main");
    ASSERT_TRUE(harness.call("main", "plugin:encoded|go", { { "channel", { { "__channel__", 9 } } } }).ok);
    // Two messages, each sent both ways, make four pushes. They share one index count, 0 to 3,
    // whichever way they were sent.
    harness.backend().pump_until([&] { return harness.backend().pushes.size() == 4; });
    auto const& pushes = harness.backend().pushes;
    ASSERT_EQ(pushes.size(), 4u);
    // Compared as raw text, so key order matters too: "event" must stay ahead of "data", as it was
    // written.
    std::vector<std::string> const expected {
        R"({"channel":9,"index":0,"message":{"event":"Token","data":{"delta":"a\"é\n"}}})",
        R"({"channel":9,"index":1,"message":{"event":"Token","data":{"delta":"a\"é\n"}}})",
        R"({"channel":9,"index":2,"message":7})",
        R"({"channel":9,"index":3,"message":7})",
    };
    for (std::size_t n = 0; n < pushes.size(); ++n) {
        EXPECT_EQ(pushes[n].first, "main");
        EXPECT_EQ(pushes[n].second, expected[n]);
    }
}

TEST(Channel, MessagesArriveInOrderWithTheirIndex)
{
    // The test grants itself its service, as the headless test build does.
    test_support::Harness harness([](shell::Builder& builder) { builder.service(std::make_unique<BurstService>()); },
        [](shell::Context& context) {
            context.authority.add_grant("plugin:burst|go", shell::GrantRecord { { "main" }, {}, true, std::nullopt, std::nullopt });
        });
    harness.create_window("main");

    // A bare 5 is not a channel object, so the service rejects before it spawns anything. No
    // pushes come from this call, and the count below starts from zero.
    auto bad = harness.call("main", "plugin:burst|go", { { "channel", 5 } });
    EXPECT_EQ(bad.value, "invalid args `channel` for command `go`: invalid type: integer `5`, expected a channel");

    auto result = harness.call("main", "plugin:burst|go", { { "channel", { { "__channel__", 42 } } } });
    ASSERT_TRUE(result.ok);
    harness.backend().pump_until([&] { return harness.backend().pushes.size() == 1000; });
    auto const& pushes = harness.backend().pushes;
    ASSERT_EQ(pushes.size(), 1000u);
    for (int n = 0; n < 1000; ++n) {
        auto message = shell::Json::parse(pushes[n].second);
        EXPECT_EQ(pushes[n].first, "main");
        EXPECT_EQ(message["channel"], 42);
        // The service sends its loop counter, so index and message must agree: the push at
        // position 7 carries index 7 and message 7. A lost, repeated or swapped message breaks the
        // match.
        EXPECT_EQ(message["index"], n);
        EXPECT_EQ(message["message"], n);
    }
}

} // namespace
