#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace morvantix {

// The window that was in front when the prompt window was last opened.
struct PreviousWindowInfo {
    std::optional<std::uint64_t> hwnd;
};

class AppState {
public:
    PreviousWindowInfo previous_window() const
    {
        std::lock_guard lock(m_mutex);
        return m_previous;
    }
    void set_previous_window(PreviousWindowInfo info)
    {
        std::lock_guard lock(m_mutex);
        m_previous = info;
    }

private:
    mutable std::mutex m_mutex;
    PreviousWindowInfo m_previous;
};

} // namespace morvantix
