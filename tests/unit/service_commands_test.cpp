// The table every shell service dispatches its commands through.
#include "support/files.hpp"
#include "support/harness.hpp"

#include <services/command_table.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using shell::detail::Runs;

// What the bodies saw and answered.
struct Seen {
    std::string command;   // the admitted command, as the body got it
    std::thread::id thread;
};

struct Answer {
    shell::Reply reply;
    std::thread::id thread;
};

using Command = shell::detail::ServiceCommand<Seen*>;

void echo(Seen* seen, shell::App&, shell::AdmittedCall const& admitted, shell::Invoke& call)
{
    seen->command = std::string(admitted.command);
    seen->thread = std::this_thread::get_id();
    call.responder.resolve(shell::Json { { "echo", call.payload.index() == 0 ? std::get<shell::Json>(call.payload) : nullptr } });
}

void fails(Seen*, shell::App&, shell::AdmittedCall const&, shell::Invoke&)
{
    throw std::runtime_error("the disk is gone");
}

constexpr std::array k_commands {
    Command { "now", Runs::Inline, echo },
    Command { "later", Runs::Task, echo },
    Command { "boom", Runs::Task, fails },
    Command { "nope", Runs::Inline, shell::detail::not_supported },
};

struct ServiceCommands : ::testing::Test {
    test_support::DataHome home { "morvantix-service-commands-" };
    test_support::Harness harness;
    Seen seen;

    // A call as the shell hands it to a service: "plugin:t|NAME", its admitted
    // part a view into it. Unanswered when the table does not hold the name.
    std::optional<std::future<Answer>> dispatch(std::string const& name)
    {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto answer = answered->get_future();
        shell::Invoke call;
        call.command = "plugin:t|" + name; // short: the text lives inside the string, and moves with it
        call.payload = shell::Json { { "n", 1 } };
        call.responder = shell::Responder([answered](shell::Reply reply) {
            answered->set_value(Answer { std::move(reply), std::this_thread::get_id() });
        });
        shell::AdmittedCall admitted { std::string_view(call.command).substr(9), {} };
        if (!shell::detail::dispatch(k_commands, &seen, harness.app(), admitted, call)) {
            EXPECT_FALSE(call.responder.answered()) << name;
            return std::nullopt;
        }
        return answer;
    }
};

TEST_F(ServiceCommands, InlineIsAnsweredBeforeDispatchReturns)
{
    auto answer = dispatch("now");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto got = answer->get();
    EXPECT_TRUE(got.reply.ok);
    EXPECT_EQ(got.reply.value, (shell::Json { { "echo", { { "n", 1 } } } }));
    EXPECT_EQ(seen.command, "now");
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST_F(ServiceCommands, TaskRunsInThePoolWithTheMovedCall)
{
    auto answer = dispatch("later");
    ASSERT_TRUE(answer);
    auto got = answer->get();
    EXPECT_TRUE(got.reply.ok);
    EXPECT_EQ(got.reply.value, (shell::Json { { "echo", { { "n", 1 } } } }));
    // The name the body sees outlives the call it was cut from.
    EXPECT_EQ(seen.command, "later");
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(got.thread, seen.thread);
}

TEST_F(ServiceCommands, RefusalsSayWhy)
{
    struct Case {
        char const* name;
        char const* text;
    };
    Case const cases[] {
        { "boom", "command plugin:t|boom failed: the disk is gone" }, // a task that throws
        { "nope", "Command plugin:t|nope is not supported" },
    };
    for (auto const& c : cases) {
        auto answer = dispatch(c.name);
        ASSERT_TRUE(answer) << c.name;
        auto got = answer->get();
        EXPECT_FALSE(got.reply.ok) << c.name;
        EXPECT_EQ(got.reply.value, c.text) << c.name;
    }
}

TEST_F(ServiceCommands, NamesMatchExactlyAndUnknownOnesAreLeftForNotFound)
{
    for (auto const* name : { "", "NOW", "now ", "no", "later2" })
        EXPECT_FALSE(dispatch(name)) << name;
    EXPECT_EQ(seen.command, "");
}

} // namespace
