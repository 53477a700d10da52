/*
 * Checks how a command call finds its body in a table and how that body's outcome reaches the
 * caller. Harness calls go through a handler that passes a small local table to dispatch, while
 * other tests build an Invoke by hand to see the return value and the moment of the answer.
 * dispatch returns whether the name was found; the result itself travels only through the call's
 * responder. The last test looks at the program's own table instead.
 */
#include "support/harness.hpp"

#include <app/dispatcher.hpp>
#include <shell/args.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using morvantix::CommandEntry;
using morvantix::Runs;

namespace {

// Written by task_body on the thread that runs it and read by the test thread after the answer has
// come.
std::atomic<std::thread::id> g_task_thread;

void set_flag_body(shell::App&, shell::Invoke& call)
{
    auto enabled = shell::required_arg<bool>(call, "enabled");
    if (!enabled)
        return call.responder.reject(enabled.error());
    auto note = shell::optional_arg<std::string>(call, "note");
    // A missing or null note is not an error but an empty optional, which becomes "none" below; a
    // value of the wrong type, such as 5, ends here.
    if (!note)
        return call.responder.reject(note.error());
    call.responder.resolve(shell::Json { { "enabled", *enabled }, { "note", note->value_or("none") } });
}

void task_body(shell::App&, shell::Invoke& call)
{
    // Stored before resolving, because the answer is what lets the waiting test go on and read it.
    g_task_thread = std::this_thread::get_id();
    call.responder.resolve("from a task");
}

void throwing_body(shell::App&, shell::Invoke&)
{
    throw std::runtime_error("boom");
}

constexpr CommandEntry k_table[] {
    { "set_flag", Runs::Inline, set_flag_body },
    { "run_in_task", Runs::Task, task_body },
    { "explode", Runs::Inline, throwing_body },
};

struct Dispatcher : ::testing::Test {
    test_support::Harness harness { [](shell::Builder& builder) {
        builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_table, app, call); });
    } };
};

TEST_F(Dispatcher, NamesMatchByteForByte)
{
    struct Case {
        char const* name;
        bool found;
    };
    Case const cases[] {
        { "set_flag", true },
        { "Set_flag", false },
        { "SET_FLAG", false },
        { "set_flag ", false },
        { " set_flag", false },
        { "set_fla", false },
        { "set_flags", false },
        { "set-flag", false },
        { "", false },
    };
    for (auto const& c : cases) {
        // The arguments are valid for set_flag, so a row can fail only through its name.
        auto result = harness.call("main", c.name, { { "enabled", true } });
        if (c.found) {
            EXPECT_TRUE(result.ok) << c.name;
            continue;
        }
        EXPECT_FALSE(result.ok) << c.name;
        // The text repeats the name exactly as sent, so the empty name leaves two spaces in a row.
        EXPECT_EQ(result.value, std::string("Command ") + c.name + " not found") << "'" << c.name << "'";
    }
}

TEST_F(Dispatcher, ArgumentErrorsUseTheExactTexts)
{
    struct Case {
        shell::Json args;
        bool ok;
        shell::Json expected;
    };
    // An array payload has no keys and reads like an empty object. An unknown key such as extra is
    // ignored. In the last row enabled is valid, so the error names note, the second argument
    // read.
    Case const cases[] {
        { { { "enabled", true } }, true, { { "enabled", true }, { "note", "none" } } },
        { { { "enabled", false }, { "note", nullptr }, { "extra", 1 } }, true, { { "enabled", false }, { "note", "none" } } },
        { { { "enabled", true }, { "note", "hi" } }, true, { { "enabled", true }, { "note", "hi" } } },
        { shell::Json::object(), false, "invalid args `enabled` for command `set_flag`: command set_flag missing required key enabled" },
        { shell::Json::array(), false, "invalid args `enabled` for command `set_flag`: command set_flag missing required key enabled" },
        { { { "enabled", "true" } }, false, "invalid args `enabled` for command `set_flag`: invalid type: string \"true\", expected a boolean" },
        { { { "enabled", nullptr } }, false, "invalid args `enabled` for command `set_flag`: invalid type: null, expected a boolean" },
        { { { "enabled", true }, { "note", 5 } }, false, "invalid args `note` for command `set_flag`: invalid type: integer `5`, expected a string" },
    };
    for (auto const& c : cases) {
        auto result = harness.call("main", "set_flag", c.args);
        EXPECT_EQ(result.ok, c.ok) << c.args.dump();
        EXPECT_EQ(result.value, c.expected) << c.args.dump();
    }
}

TEST_F(Dispatcher, BytesPayloadFailsEveryArgument)
{
    shell::Invoke call;
    call.command = "set_flag";
    call.payload = shell::Bytes { { 1, 2, 3 } };
    shell::Reply reply;
    int answers = 0;
    call.responder = shell::Responder([&](shell::Reply r) {
        reply = std::move(r);
        ++answers;
    });
    // True although the body rejects: the return value says that the name was found, not that the
    // command succeeded.
    ASSERT_TRUE(morvantix::dispatch(k_table, harness.app(), call));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "invalid args `enabled` for command `set_flag`: command set_flag expected a value for key enabled but the IPC call used a bytes payload");
}

TEST_F(Dispatcher, InlineAnswersBeforeReturningAndTasksRunElsewhere)
{
    shell::Invoke call;
    call.command = "set_flag";
    call.payload = shell::Json { { "enabled", true } };
    bool answered = false;
    call.responder = shell::Responder([&](shell::Reply) { answered = true; });
    ASSERT_TRUE(morvantix::dispatch(k_table, harness.app(), call));
    // Nothing is pumped or waited for after dispatch, so an inline body has to have answered by
    // the time dispatch returned.
    EXPECT_TRUE(answered);

    auto result = harness.call("main", "run_in_task");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, "from a task");
    EXPECT_NE(g_task_thread.load(), std::this_thread::get_id());
}

TEST_F(Dispatcher, UnknownNameLeavesTheCallUntouched)
{
    shell::Invoke call;
    call.command = "nope";
    bool answered = false;
    call.responder = shell::Responder([&](shell::Reply) { answered = true; });
    // With false the responder stays unused, which leaves the answer to the caller, such as the
    // not found text that harness calls get.
    EXPECT_FALSE(morvantix::dispatch(k_table, harness.app(), call));
    EXPECT_FALSE(call.responder.answered());
    EXPECT_FALSE(answered);
}

// A service's table matches the part after the service's name, never the whole command.
TEST_F(Dispatcher, AServiceTableMatchesTheNameItIsGiven)
{
    struct Case {
        char const* command;
        std::string_view name;
        bool found;
    };
    // The name argument alone decides. In the second row the full command is passed as the name
    // and finds nothing; in the third the command would match but set_fla does not.
    Case const cases[] {
        { "plugin:updater|set_flag", "set_flag", true },
        { "plugin:updater|set_flag", "plugin:updater|set_flag", false },
        { "set_flag", "set_fla", false },
        { "plugin:updater|", "", false },
    };
    for (auto const& c : cases) {
        // Before the call: a call dropped unanswered still answers, into this.
        std::optional<shell::Reply> reply;
        shell::Invoke call;
        call.command = c.command;
        call.payload = shell::Json { { "enabled", false } };
        call.responder = shell::Responder([&](shell::Reply answer) { reply = std::move(answer); });
        EXPECT_EQ(morvantix::dispatch(k_table, c.name, harness.app(), call), c.found) << c.command << " as " << c.name;
        // Looked at while call still exists, so a row that finds nothing has no reply yet.
        EXPECT_EQ(reply.has_value(), c.found) << c.command << " as " << c.name;
        if (reply)
            EXPECT_EQ(reply->value, (shell::Json { { "enabled", false }, { "note", "none" } }));
    }
}

TEST_F(Dispatcher, AThrowingBodyStillAnswersOnce)
{
    auto result = harness.call("main", "explode");
    EXPECT_FALSE(result.ok);
    // The text is built from the command's name and the exception's what().
    EXPECT_EQ(result.value, "explode failed: boom");
}

TEST(CommandTable, EveryNameIsUniqueAndWithinLength)
{
    auto table = morvantix::command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_GE(table[i].name.size(), 10u);
        EXPECT_LE(table[i].name.size(), 44u);
        // Starting at i + 1 compares each pair once and never an entry with itself; four names
        // would take 3 + 2 + 1 comparisons.
        for (std::size_t j = i + 1; j < table.size(); ++j)
            EXPECT_NE(table[i].name, table[j].name);
    }
}

} // namespace
