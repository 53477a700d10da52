// A copy that lands after the invocation's polls gave up. A program asked for a
// large selection may take the clipboard a second or more after the copy
// keystroke; the invocation has shown the prompt window without the text by then.
// For a while afterwards the clipboard is watched: when the program the
// keystroke went to takes it, its text is read, the text the clipboard held
// before goes back, and the selection is handed on (the prompt page takes it
// while it still waits for input). A copy of any other program (the user's
// own, elsewhere) ends the watch and stays. One watch at a time; the next invocation
// ends it before it looks at the clipboard.
#pragma once

#include <shell/app.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace morvantix {

class LateCopy {
public:
    // How long after the polls a copy still counts as the invocation's: three times
    // the slowest copy measured (a 10 MB selection, 1.6 s).
    static constexpr auto k_watch_time = std::chrono::seconds(5);

    struct Watch {
        std::int64_t target { 0 };           // the window the copy keystroke went to
        std::uint64_t baseline { 0 };        // the change counter when the polls gave up
        std::optional<std::string> old_text; // what goes back; none: the clipboard held no text
        // The selection, once read (on the task pool).
        std::function<void(std::string)> selection;
    };

    // Ends the watch running, then watches on the task pool.
    void watch(shell::App const& app, Watch watch);
    // Ends the watch running; waits while it puts the clipboard back.
    void stop();

private:
    void run(shell::App const& app, Watch watch, std::uint64_t generation);

    std::mutex m_mutex; // held for each look at the clipboard
    std::uint64_t m_generation { 0 };
};

LateCopy& late_copy();

} // namespace morvantix
