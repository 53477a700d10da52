/*
 * Runs posted functions one at a time on the thread inside run(). One mutex guards both the queue
 * and the exit code; post() and quit() change them under it and signal after releasing it. A task
 * runs with the mutex free, so it may itself post or quit.
 */
#include "main_loop.hpp"

#include <cstdio>
#include <exception>

namespace shell::headless {

void MainLoop::post(std::function<void()> fn, Placement placement)
{
    if (!fn)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (placement == Placement::Front)
            m_queue.push_front(std::move(fn));
        else
            m_queue.push_back(std::move(fn));
    }
    m_wake.notify_one();
}

int MainLoop::run()
{
    m_main_thread.store(std::this_thread::get_id());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_exit_code || !m_queue.empty(); });
            // Tested before the queue, so tasks still waiting when quit() is called stay unrun,
            // and a code set before run() makes it return at once.
            if (m_exit_code) {
                m_main_thread.store(std::thread::id {});
                return *m_exit_code;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // A failing task must not end the loop: the others still wait for it.
        try {
            task();
        } catch (std::exception const& error) {
            std::fprintf(stderr, "main-thread task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "main-thread task failed\n");
        }
    }
}

void MainLoop::quit(int exit_code)
{
    {
        std::lock_guard lock(m_mutex);
        // The first code wins: quit(0) followed by quit(3) makes run() return 0.
        if (!m_exit_code)
            m_exit_code = exit_code;
    }
    m_wake.notify_all();
}

bool MainLoop::is_main_thread() const
{
    auto main = m_main_thread.load();
    return main != std::thread::id {} && main == std::this_thread::get_id();
}

} // namespace shell::headless
