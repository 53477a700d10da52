// One value behind its own lock, so that every access to it is visible at the
// call: a copy out, a store, an exchange, or a step that runs under the lock.
// A step gets the value itself and gives back its result by value, so no
// reference to the guarded value outlives the lock. With std::shared_mutex the
// reads share the lock and only stores and steps on the value take it alone.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace shell {

template<typename T, typename Mutex = std::mutex>
class Guarded {
public:
    constexpr Guarded() = default;
    constexpr explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    T get() const
    {
        auto lock = read_lock();
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

    // Stores the value and gives back the one it replaced.
    T exchange(T value)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

    // Runs fn(value) under the lock and gives back its result (a copy).
    template<typename F>
    auto with(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(m_value);
    }

    template<typename F>
    auto with(F&& fn) const
    {
        auto lock = read_lock();
        return std::forward<F>(fn)(std::as_const(m_value));
    }

private:
    auto read_lock() const
    {
        if constexpr (requires(Mutex& mutex) { mutex.lock_shared(); })
            return std::shared_lock(m_mutex);
        else
            return std::lock_guard(m_mutex);
    }

    mutable Mutex m_mutex;
    T m_value {};
};

} // namespace shell
