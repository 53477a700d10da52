/*
 * Checks shell::Guarded from two sides: which lock calls surround an access, and which values the
 * accesses leave behind and return. The first test plugs in mutex types that write their calls to
 * g_events, so a whole access can be compared as a list of words. The other tests use working
 * mutexes, one for the copies a step gives back and one for updates from several threads. The log
 * has no lock of its own, so the recording mutexes belong in single-threaded tests.
 */
#include <shell/guarded.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// What the locks of a Guarded did and what ran between, in order.
std::vector<std::string> g_events;

struct RecordingMutex {
    void lock() { g_events.emplace_back("lock"); }
    void unlock() { g_events.emplace_back("unlock"); }
};

// Inherits the exclusive pair, so a write logs the same words as with RecordingMutex and only a
// shared lock shows up differently.
struct RecordingSharedMutex : RecordingMutex {
    void lock_shared() { g_events.emplace_back("lock_shared"); }
    void unlock_shared() { g_events.emplace_back("unlock_shared"); }
};

template<typename Mutex>
std::vector<std::string> events_of(auto&& access)
{
    shell::Guarded<int, Mutex> guarded(1);
    // Drops whatever building the Guarded logged, so the result holds the access alone.
    g_events.clear();
    access(guarded);
    return std::exchange(g_events, {});
}

} // namespace

TEST(Guarded, EveryAccessRunsUnderTheLockAndReadsShareASharedOne)
{
    using Events = std::vector<std::string>;
    auto step = [](int const&) { g_events.emplace_back("step"); };
    auto get = [](auto& g) { (void)g.get(); };
    auto set = [](auto& g) { g.set(2); };
    auto exchange = [](auto& g) { (void)g.exchange(2); };
    auto with = [&](auto& g) { g.with(step); };
    // The const view picks the const form of with, which takes the shared lock when the mutex
    // offers one.
    auto with_const = [&](auto& g) { std::as_const(g).with(step); };

    Events const exclusive { "lock", "unlock" };
    Events const exclusive_step { "lock", "step", "unlock" };
    EXPECT_EQ(events_of<RecordingMutex>(get), exclusive);
    EXPECT_EQ(events_of<RecordingMutex>(set), exclusive);
    EXPECT_EQ(events_of<RecordingMutex>(exchange), exclusive);
    EXPECT_EQ(events_of<RecordingMutex>(with), exclusive_step);
    EXPECT_EQ(events_of<RecordingMutex>(with_const), exclusive_step);

    EXPECT_EQ(events_of<RecordingSharedMutex>(get), (Events { "lock_shared", "unlock_shared" }));
    EXPECT_EQ(events_of<RecordingSharedMutex>(with_const), (Events { "lock_shared", "step", "unlock_shared" }));
    EXPECT_EQ(events_of<RecordingSharedMutex>(set), exclusive);
    EXPECT_EQ(events_of<RecordingSharedMutex>(exchange), exclusive);
    EXPECT_EQ(events_of<RecordingSharedMutex>(with), exclusive_step);
}

TEST(Guarded, StepsChangeTheValueAndGiveBackCopies)
{
    shell::Guarded<std::optional<std::string>> slot;
    EXPECT_EQ(slot.get(), std::nullopt);
    slot.set("first");
    EXPECT_EQ(slot.exchange("second"), "first");
    EXPECT_EQ(slot.get(), "second");

    // A take: the value moves out and the slot is left empty.
    auto taken = slot.with([](auto& value) { return std::exchange(value, std::nullopt); });
    EXPECT_EQ(taken, "second");
    EXPECT_EQ(slot.get(), std::nullopt);

    // A step that hands out a reference still gives a copy: nothing points
    // into the value once the lock is let go.
    auto const& guarded = slot;
    static_assert(std::is_same_v<decltype(guarded.with([](auto const& value) -> auto const& { return value; })),
        std::optional<std::string>>);
    slot.with([](auto& value) { value = "third"; });
    EXPECT_EQ(guarded.with([](auto const& value) { return value->size(); }), 5u);
}

TEST(Guarded, StepsFromManyThreadsLoseNoUpdate)
{
    for (bool shared : { false, true }) {
        shell::Guarded<long> plain;
        shell::Guarded<long, std::shared_mutex> read_shared;
        auto increment = [&] {
            for (int i = 0; i < 20000; ++i) {
                if (shared)
                    read_shared.with([](long& n) { ++n; });
                else
                    plain.with([](long& n) { ++n; });
            }
        };
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(increment);
        // Destroying a jthread joins it, so the value is read after the last increment. Four
        // threads of 20000 steps make 80000; two increments running at once could overwrite each
        // other and fall short.
        threads.clear();
        EXPECT_EQ(shared ? read_shared.get() : plain.get(), 80000) << "shared: " << shared;
    }
}
