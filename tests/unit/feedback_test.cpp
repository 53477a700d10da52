/*
 * Follows a feedback message from its fields to the HTTP request and back. The first tests call
 * the single steps directly: building subject and body, and checking the input. The fixture then
 * runs the whole command against a server double that answers with queued replies and records the
 * requests, and the last test covers a send that gets no response at all.
 */
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/provider_double.hpp"

#include <feedback/feedback.hpp>
#include <app/dispatcher.hpp>

#include <gtest/gtest.h>

namespace {

using morvantix::FeedbackPayload;
using test_support::ProviderDouble;
using test_support::ScriptedReply;

TEST(Feedback, SubjectAndBody)
{
    struct Case {
        char const* type;
        char const* subject;
    };
    // The type is matched exactly, letter case included, and a type other than the two known ones
    // gets the plain Feedback subject.
    Case const cases[] {
        { "bug_report", "Bug Report (v1.8.2, windows)" },
        { "feature_request", "Feature Request (v1.8.2, windows)" },
        { "general_question", "Feedback (v1.8.2, windows)" },
        { "Bug_Report", "Feedback (v1.8.2, windows)" },
        { "", "Feedback (v1.8.2, windows)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::feedback_subject(FeedbackPayload { c.type, {}, "m", "1.8.2", "windows" }), c.subject) << c.type;
    // A missing email is sent as an empty string rather than left out or null, and the message's
    // quotes and newline are escaped in the JSON.
    auto body = morvantix::feedback_body(FeedbackPayload { "bug_report", std::nullopt, "It \"broke\"\n", "2.0.0", "linux" });
    EXPECT_EQ(body.dump(), R"j({"name":"Desktop App User","email":"","subject":"Bug Report (v2.0.0, linux)","message":"It \"broke\"\n","source":"desktop-app"})j");
}

// Characters outside the BMP, two UTF-16 units each.
std::string emoji(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xf0\x9f\x98\x80";
    return text;
}

TEST(Feedback, InputRules)
{
    struct Case {
        std::optional<std::string> email;
        std::string message;
        std::optional<std::string> error;
    };
    std::string const invalid = "Please enter a valid email address";
    // The limit is 5000 UTF-16 units, not bytes or characters. 2500 emoji are 10,000 bytes but 2 x
    // 2500 = 5000 units and pass; 4999 letters and one emoji are 5000 characters but 4999 + 2 =
    // 5001 units and fail. An empty email counts as none given.
    Case const cases[] {
        { std::nullopt, std::string(5000, 'a'), std::nullopt },
        { std::nullopt, std::string(5001, 'a'), "Invalid input" },
        { std::nullopt, emoji(2500), std::nullopt },
        { std::nullopt, emoji(2500) + "a", "Invalid input" },
        { std::nullopt, std::string(4999, 'a') + "\xf0\x9f\x98\x80", "Invalid input" },
        { "", "m", std::nullopt },
        { "user.name+tag@mail.example.com", "m", std::nullopt },
        { "o'brien@example.co", "m", std::nullopt },
        { "user@localhost", "m", invalid },
        { "user@example.c", "m", invalid },
        { "user@example.c0m", "m", invalid },
        { ".user@example.com", "m", invalid },
        { "us..er@example.com", "m", invalid },
        { "user.@example.com", "m", invalid },
        { "user@-example.com", "m", invalid },
        { "no-at-sign", "m", invalid },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::feedback_input_error(FeedbackPayload { "bug_report", c.email, c.message, "2.0.0", "linux" }), c.error)
            << c.email.value_or("<null>") << " / " << c.message.size();
}

struct FeedbackCommand : ::testing::Test {
    // Members are built in this order and destroyed in reverse: the server must exist before its
    // origin goes into the environment, and the environment is set before the harness is built.
    ProviderDouble server;
    test_support::ScopedEnv origin { "MORVANTIX_TEST_MAKER_ORIGIN", server.origin() };
    test_support::Harness h { [](shell::Builder& builder) { builder.invoke_handler(morvantix::invoke_handler); } };

    shell::Json payload(shell::Json email = nullptr) const
    {
        // extra is no field the command knows and must be ignored, as Answers succeeds with it.
        return { { "feedback_type", "general_question" }, { "email", email }, { "message", "Hello" },
            { "app_version", "2.0.0" }, { "platform", "linux" }, { "extra", 1 } };
    }
};

TEST_F(FeedbackCommand, Answers)
{
    struct Case {
        ScriptedReply reply;
        bool ok;
        char const* error;
    };
    // An empty response body leaves the text ending in a colon and a space, and a status without a
    // known reason gets a placeholder beside its number.
    Case const cases[] {
        { ScriptedReply::document(201, "{}"), true, nullptr },
        { ScriptedReply::document(500, "oops", "text/plain"), false, "Feedback submission failed (500 Internal Server Error): oops" },
        { ScriptedReply::document(429, "", "text/plain"), false, "Feedback submission failed (429 Too Many Requests): " },
        { ScriptedReply::document(599, "x", "text/plain"), false, "Feedback submission failed (599 <unknown status code>): x" },
    };
    for (auto const& c : cases) {
        // One reply is queued per call, so each row meets its own.
        server.queue(c.reply);
        auto result = h.call("main", "submit_feedback", { { "payload", payload("me@example.com") } });
        EXPECT_EQ(result.ok, c.ok) << result.value;
        if (c.error)
            EXPECT_EQ(result.value, c.error);
        else
            EXPECT_EQ(result.value, shell::Json(nullptr));
    }
    // The rows send the same payload, so the first request speaks for the others.
    auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/contact");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("Cookie"));
    EXPECT_EQ(request.body, R"j({"name":"Desktop App User","email":"me@example.com","subject":"Feedback (v2.0.0, linux)","message":"Hello","source":"desktop-app"})j");
}

TEST_F(FeedbackCommand, RefusesBeforeSending)
{
    auto missing = payload();
    missing.erase("platform");
    auto mistyped = payload();
    mistyped["message"] = 5;
    auto long_message = payload();
    long_message["message"] = std::string(5001, 'a');
    struct Case {
        shell::Json args;
        char const* error;
    };
    // The rows fail at successive points: the missing argument, its fields, then the input rules.
    // A mistyped field is reported under the argument payload, without the field's own name.
    Case const cases[] {
        { shell::Json::object(), "invalid args `payload` for command `submit_feedback`: command submit_feedback missing required key payload" },
        { { { "payload", missing } }, "invalid args `payload` for command `submit_feedback`: missing field `platform`" },
        { { { "payload", mistyped } }, "invalid args `payload` for command `submit_feedback`: invalid type: integer `5`, expected a string" },
        { { { "payload", long_message } }, "Invalid input" },
        { { { "payload", payload("user@localhost") } }, "Please enter a valid email address" },
    };
    for (auto const& c : cases) {
        auto result = h.call("main", "submit_feedback", c.args);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, c.error);
    }
    // Checked once at the end, so it covers the rows above together.
    EXPECT_TRUE(server.requests().empty());
}

TEST(FeedbackOffline, TransportFailure)
{
    test_support::RefusingPort port;
    auto sent = morvantix::send_feedback(port.origin(), FeedbackPayload { "bug_report", {}, "m", "2.0.0", "linux" });
    ASSERT_FALSE(sent);
    // Only the start of the text is fixed; what follows it is left open and printed on failure.
    EXPECT_TRUE(sent.error().starts_with("Failed to send feedback: ")) << sent.error();
}

} // namespace
