// What the keyring lookups keep: N reads of one stored password through
// SecretStore, from four worker threads while the main thread runs the default
// main context (as the program does), against a gnome-keyring of its own on
// the session bus. After each 1,000 lookups it prints the growth of the heap in
// use (mallinfo2) and of the private dirty memory, beside that of the first 1,000.
// Usage: tests/desktop/run.sh build/bench/keyring_lookups [lookups, default 5000]
// (a private bus and a throw-away home).
#include "child_process.hpp"
#include "secret_store.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long private_dirty_kib()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    long total = 0;
    while (std::getline(rollup, line))
        if (line.rfind("Private_Dirty:", 0) == 0)
            total += std::strtol(line.c_str() + 14, nullptr, 10);
    return total;
}

struct Sample {
    double heap_kib;
    long dirty_kib;
};

Sample sample()
{
    return { double(mallinfo2().uordblks) / 1024.0, private_dirty_kib() };
}

// Runs `count` lookups on four threads, iterating the default context meanwhile.
bool lookups(shell::desktop::SecretStore& store, int count)
{
    std::atomic<int> next { 0 };
    std::atomic<int> done { 0 };
    std::atomic<bool> failed { false };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            while (next.fetch_add(1) < count) {
                auto read = store.get("morvantix-bench", "key");
                if (!read || !*read || **read != "sk-bench-0123456789") {
                    if (!failed.exchange(true))
                        std::fprintf(stderr, "lookup failed: %s\n", read ? "wrong value" : read.error().c_str());
                }
                done.fetch_add(1);
            }
        });
    while (done.load() < count) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& worker : workers)
        worker.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !failed.load();
}

} // namespace

int main(int argc, char** argv)
{
    int const total = argc > 1 ? std::atoi(argv[1]) : 5000;
    int const step = 1000;
    desktop_test::Child keyring({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
        "bench-keyring");
    shell::desktop::SecretStore store;
    // Until the keyring has taken its name on the bus.
    if (!desktop_test::wait_until([&] { return store.set("morvantix-bench", "key", "sk-bench-0123456789").has_value(); },
            std::chrono::seconds(15))) {
        std::fprintf(stderr, "no Secret Service answered\n");
        return 1;
    }
    if (!lookups(store, 20)) // warm: the connection and session made once
        return 1;
    Sample const start = sample();
    Sample previous = start;
    double first_heap = 0;
    double first_dirty = 0;
    std::printf("%8s %14s %14s %12s %12s\n", "lookups", "heap +KiB", "dirty +KiB", "heap/first", "dirty/first");
    for (int done = step; done <= total; done += step) {
        if (!lookups(store, step))
            return 1;
        Sample const now = sample();
        double const heap = now.heap_kib - previous.heap_kib;
        double const dirty = double(now.dirty_kib - previous.dirty_kib);
        if (done == step) {
            first_heap = heap;
            first_dirty = dirty;
        }
        auto ratio = [](double value, double first) { return first != 0 ? value / first : 0.0; };
        std::printf("%8d %14.1f %14.0f %12.2f %12.2f\n", done, heap, dirty, ratio(heap, first_heap), ratio(dirty, first_dirty));
        previous = now;
    }
    std::printf("all %d lookups: heap %+.1f KiB (%.2f KiB per 1,000), private dirty %+ld KiB\n", total,
        previous.heap_kib - start.heap_kib, (previous.heap_kib - start.heap_kib) * step / total,
        previous.dirty_kib - start.dirty_kib);
    store.remove("morvantix-bench", "key");
    return 0;
}
