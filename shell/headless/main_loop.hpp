// The headless main thread: a FIFO of posted functions served by whichever
// thread calls run().
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace shell::headless {

enum class Placement {
    Back,
    Front, // ahead of everything posted so far
};

class MainLoop {
public:
    void post(std::function<void()> fn, Placement placement = Placement::Back);
    // Serves the queue until quit(); answers the code.
    int run();
    void quit(int exit_code);
    bool is_main_thread() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::optional<int> m_exit_code;
    std::atomic<std::thread::id> m_main_thread {};
};

} // namespace shell::headless
