// One invocation at a time, in the order they were started: overlapping invocations
// would share the clipboard and its change counter, so one invocation's copy would
// satisfy another's poll and one invocation's write-back would read as new text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvantix {

class InvocationGate {
public:
    // Held for one invocation; the next ticket's holder goes on when it ends.
    class Turn {
    public:
        explicit Turn(InvocationGate& gate)
            : m_gate(&gate)
        {
        }
        Turn(Turn&& other) noexcept
            : m_gate(other.m_gate)
        {
            other.m_gate = nullptr;
        }
        Turn(Turn const&) = delete;
        Turn& operator=(Turn const&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_gate)
                m_gate->release();
        }

    private:
        InvocationGate* m_gate;
    };

    // Blocks until every invocation that asked earlier has ended. `waited` tells
    // whether another invocation was running or waiting at the call.
    Turn enter(bool* waited = nullptr)
    {
        std::unique_lock lock(m_mutex);
        auto const ticket = m_next++;
        if (waited)
            *waited = ticket != m_serving;
        m_turned.wait(lock, [&] { return m_serving == ticket; });
        return Turn(*this);
    }

private:
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_serving;
        }
        m_turned.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_turned;
    std::uint64_t m_next { 0 };
    std::uint64_t m_serving { 0 };
};

} // namespace morvantix
