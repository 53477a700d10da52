// The main loop: one queue served in order on the thread that called run().
#include "support.hpp"

#include <gtest/gtest.h>

namespace headless_test {
namespace {

TEST(HeadlessMainLoop, ServesOnReadyFirstThenPostsInOrderOnTheMainThread)
{
    FakeHost host;
    std::vector<std::string> seen; // touched on the main thread only
    std::vector<bool> on_main;
    shell::headless::Options options;
    options.announce = [&](std::string const&) { seen.push_back("announce"); };
    shell::headless::HeadlessBackend backend(options);

    // Builds a task that records its label and whether it ran on the main thread. The label is
    // captured by value because the task outlives this call.
    auto note = [&](std::string what) {
        return [&, what] {
            seen.push_back(what);
            on_main.push_back(backend.is_main_thread());
        };
    };
    backend.post(note("posted before run"));
    // The throw must cost only this one task: the next label is still expected, and run() must go
    // on to return 7.
    backend.post([] { throw std::runtime_error("a failing task"); });
    backend.post(note("after the failing task"));
    // Until run() is called no thread counts as the main one, not even the one that will call it.
    EXPECT_FALSE(backend.is_main_thread());

    std::thread poster;
    int code = backend.run(host, [&] {
        note("ready")();
        // Another thread's posts keep their order, behind what is queued.
        poster = std::thread([&] {
            for (int i = 0; i < 100; ++i)
                backend.post(note(std::to_string(i)));
            // Quitting is itself a queued task behind the hundred posts, so all of them are served
            // before run() returns 7.
            backend.post([&] { backend.quit(7); });
        });
    });
    // run() can return while the poster is still leaving its last post, and its lambda refers to
    // locals of this test.
    poster.join();

    EXPECT_EQ(code, 7);
    std::vector<std::string> expected { "ready", "announce", "posted before run", "after the failing task" };
    for (int i = 0; i < 100; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(seen, expected);
    // Comparing the count of true entries with the size demands that every task ran on the main
    // thread.
    EXPECT_EQ(std::count(on_main.begin(), on_main.end(), true), static_cast<long>(on_main.size()));
    EXPECT_FALSE(backend.is_main_thread());
}

TEST(HeadlessMainLoop, OnReadyThatThrowsEndsTheRunWith101BeforeTheReadyLine)
{
    FakeHost host;
    bool announced = false;
    shell::headless::Options options;
    options.announce = [&](std::string const&) { announced = true; };
    shell::headless::HeadlessBackend backend(options);
    // The exception leaves run() as exit code 101 instead of reaching the caller, and the announce
    // callback must not have been called.
    int code = backend.run(host, [] { throw std::runtime_error("setup failed"); });
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(announced);
}

} // namespace
} // namespace headless_test
