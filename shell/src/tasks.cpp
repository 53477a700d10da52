/*
 * Runs tasks on detached worker threads that are started on demand and retire after thirty idle
 * seconds. spawn queues a task, then wakes a waiting worker or starts another; work loops over the
 * queue. The mutex in Shared guards the queue and both counters, and each worker's shared_ptr
 * keeps that state alive after the pool is destroyed.
 */
#include "core.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace shell::detail {

namespace {
constexpr auto k_idle_timeout = std::chrono::seconds(30);
}

TaskPool::TaskPool()
    : m_shared(std::make_shared<Shared>())
{
}

TaskPool::~TaskPool()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->wake.notify_all();
}

void TaskPool::spawn(std::function<void()> task)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.push_back(std::move(task));
    // Every queued task needs a worker that is free to take it.
    if (m_shared->queue.size() > m_shared->idle) {
        ++m_shared->threads;
        std::thread(work, m_shared).detach();
        return;
    }
    m_shared->wake.notify_one();
}

std::size_t TaskPool::thread_count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

void TaskPool::work(std::shared_ptr<Shared> shared)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(shared->mutex);
            ++shared->idle;
            bool woke = shared->wake.wait_for(lock, k_idle_timeout,
                [&] { return !shared->queue.empty() || shared->stopping; });
            --shared->idle;
            // Stopping alone doesn't end a worker: tasks still queued are run first.
            if (!woke || shared->queue.empty()) {
                --shared->threads;
                return;
            }
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            task();
        } catch (std::exception const& error) {
            std::fprintf(stderr, "task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "task failed\n");
        }
    }
}

} // namespace shell::detail
