// Between a stream task and its channel: one Token on its way at a time, the
// text that comes meanwhile joined, the end after all of it.
#include <llm/stream_outbox.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using morvantix::StreamMessage;
using morvantix::StreamOutbox;

namespace {

// The messages as sent, and the hand-overs not yet reported.
struct Page {
    std::vector<StreamMessage> sent;
    // Callbacks the outbox gave along with its messages, oldest first. They stay uncalled until
    // hand_over runs them, so a test decides when a message counts as handed over.
    std::vector<std::function<void()>> pending;

    // The callback keeps a pointer to this Page, so the Page must outlive the outbox and stay
    // where it is. The tests declare the Page first, which destroys it last.
    std::shared_ptr<StreamOutbox> outbox()
    {
        return std::make_shared<StreamOutbox>([this](StreamMessage message, std::function<void()> pushed) {
            sent.push_back(std::move(message));
            // A message may come without a callback; pending then holds just the hand-overs that
            // can be reported.
            if (pushed)
                pending.push_back(std::move(pushed));
        });
    }

    // Reports the oldest hand-over, which may send the next message.
    void hand_over()
    {
        // A failed assertion returns from this function alone; the calling test goes on.
        ASSERT_FALSE(pending.empty());
        // The callback is moved out and erased before it runs, because it may send the next
        // message, which appends to pending while the call is under way.
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next();
    }

    // Skips the Complete and Error messages, so the text can be compared apart from the end.
    std::vector<std::string> tokens() const
    {
        std::vector<std::string> out;
        for (auto const& m : sent) {
            if (auto* token = std::get_if<StreamMessage::Token>(&m.value))
                out.push_back(token->delta);
        }
        return out;
    }
};

StreamMessage token(std::string delta) { return StreamMessage { StreamMessage::Token { std::move(delta) } }; }

StreamMessage complete(std::string text) { return StreamMessage { StreamMessage::Complete { std::move(text), {} } }; }

StreamMessage error(std::string text) { return StreamMessage { StreamMessage::Error { std::move(text) } }; }

} // namespace

TEST(StreamOutbox, ATokenGoesOutAtOnceWhenNoneIsOnItsWay)
{
    Page page;
    auto outbox = page.outbox();
    outbox->send(token("a"));
    EXPECT_EQ(page.tokens(), std::vector<std::string> { "a" });
    page.hand_over();
    outbox->send(token("b"));
    EXPECT_EQ(page.tokens(), (std::vector<std::string> { "a", "b" }));
    page.hand_over();
    // Nothing was waiting at the second hand-over, so it led to no further message and no new
    // callback.
    EXPECT_TRUE(page.pending.empty());
}

TEST(StreamOutbox, TheTextThatComesMeanwhileGoesOutAsOneTokenOnceTheLastIsHandedOver)
{
    Page page;
    auto outbox = page.outbox();
    outbox->send(token("a"));
    for (char c : std::string("bcdef"))
        outbox->send(token(std::string(1, c)));
    EXPECT_EQ(page.tokens(), std::vector<std::string> { "a" });
    page.hand_over();
    // The send happens inside hand_over: five increments of one character arrive as a single
    // Token.
    EXPECT_EQ(page.tokens(), (std::vector<std::string> { "a", "bcdef" }));
    page.hand_over();
    // Reporting "bcdef" with nothing waiting frees the way again, so "g" below goes out without
    // another hand-over.
    EXPECT_TRUE(page.pending.empty());
    outbox->send(token("g"));
    EXPECT_EQ(page.tokens(), (std::vector<std::string> { "a", "bcdef", "g" }));
}

TEST(StreamOutbox, TheEndTakesTheWaitingTextFirst)
{
    for (bool failed : { false, true }) {
        SCOPED_TRACE(failed ? "Error" : "Complete");
        Page page;
        auto outbox = page.outbox();
        outbox->send(token("a"));
        outbox->send(token("b"));
        // An empty increment adds nothing to the waiting "b", and must not become a Token of its
        // own.
        outbox->send(token(""));
        outbox->send(failed ? error("cut") : complete("ab"));
        // Token "a", Token "b" and the end: the last two go out although "a" is not yet reported.
        // The assertion also guards the call of back() below.
        ASSERT_EQ(page.sent.size(), 3u);
        EXPECT_EQ(page.tokens(), (std::vector<std::string> { "a", "b" }));
        EXPECT_TRUE(page.sent.back().is_terminal());
        // The hand-over of the first Token, reported after the end, sends nothing more.
        page.hand_over();
        EXPECT_EQ(page.sent.size(), 3u);
    }
}

TEST(StreamOutbox, AnEmptyIncrementAloneIsSent)
{
    Page page;
    auto outbox = page.outbox();
    outbox->send(token(""));
    outbox->send(complete(""));
    ASSERT_EQ(page.sent.size(), 2u);
    EXPECT_EQ(page.tokens(), std::vector<std::string> { "" });
}

TEST(StreamOutbox, AHandOverAfterTheOutboxIsGoneDoesNothing)
{
    Page page;
    auto outbox = page.outbox();
    outbox->send(token("a"));
    outbox->send(token("b"));
    // Destroys the outbox while the callback for "a" still sits in pending. The waiting "b" goes
    // with it, and the late callback must not touch the destroyed object.
    outbox.reset();
    page.hand_over();
    EXPECT_EQ(page.tokens(), std::vector<std::string> { "a" });
}

// A sender on its thread and hand-overs on another: every character once, in order.
TEST(StreamOutbox, TextSentWhileTokensAreHandedOverOnAnotherThreadKeepsItsOrder)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> queue;
    std::string received;
    bool ended = false;
    // Runs on both threads: on the test's thread from send, and on main_thread when a reported
    // hand-over sends the waiting text. The mutex guards queue, received and ended.
    auto outbox = std::make_shared<StreamOutbox>([&](StreamMessage message, std::function<void()> pushed) {
        std::lock_guard lock(mutex);
        if (auto* t = std::get_if<StreamMessage::Token>(&message.value))
            received += t->delta;
        else
            ended = true;
        if (pushed)
            queue.push_back(std::move(pushed));
        changed.notify_all();
    });
    std::jthread main_thread([&](std::stop_token stop) {
        while (true) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || ended || stop.stop_requested(); });
                // Leaves only once the queue is empty, so hand-overs still queued when the end
                // arrives are reported first.
                if (queue.empty())
                    return;
                next = std::move(queue.front());
                queue.erase(queue.begin());
            }
            // Called without the lock, since it may send the next Token and so enter the callback
            // above, which locks the same mutex; holding it here would deadlock.
            next();
        }
    });
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        auto piece = std::to_string(i) + ",";
        expected += piece;
        outbox->send(token(piece));
    }
    // Sets ended through the callback, which lets main_thread finish and the join below return.
    outbox->send(complete(expected));
    main_thread.join();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ended);
    EXPECT_EQ(received, expected);
}
