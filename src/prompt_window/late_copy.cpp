#include "late_copy.hpp"

#include <debug_logger/debug_logger.hpp>
#include <shell/desktop_functions.hpp>

#include <thread>

namespace morvantix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto k_look_pause = milliseconds(10);
// The late owner's answer: a large selection takes a while to hand over.
constexpr auto k_read_wait = milliseconds(2000);

} // namespace

void LateCopy::watch(shell::App const& app, Watch watch)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = ++m_generation;
    }
    app.spawn([this, app, watch = std::move(watch), generation]() mutable { run(app, std::move(watch), generation); });
}

void LateCopy::stop()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
}

void LateCopy::run(shell::App const& app, Watch watch, std::uint64_t generation)
{
    shell::DesktopFunctions desktop(app);
    auto const start = Clock::now();
    // What the clipboard holds for the user: the old text, or what we wrote since.
    auto intended = std::move(watch.old_text);
    auto seen = watch.baseline;
    for (;;) {
        std::this_thread::sleep_for(k_look_pause);
        std::lock_guard lock(m_mutex);
        if (m_generation != generation)
            return;
        if (Clock::now() - start > k_watch_time) {
            debug_log("CLIPBOARD", "No late copy within " + std::to_string(milliseconds(k_watch_time).count()) + "ms");
            return;
        }
        auto const count = desktop.clipboard_change_count();
        if (count == seen)
            continue;
        seen = count;
        // Our own write (the page copied an answer): that is what the user has now.
        if (auto ours = desktop.own_clipboard_text()) {
            intended = std::move(*ours);
            continue;
        }
        // Another program's copy (or one we cannot tell): the user's, it stays.
        if (auto held = desktop.clipboard_held_by(watch.target); !held || !*held) {
            debug_log("CLIPBOARD", "Clipboard taken by another program after " + std::to_string(elapsed_ms(start))
                    + "ms: no late copy");
            ++m_generation;
            return;
        }
        auto text = desktop.read_clipboard_text(k_read_wait);
        bool const selected = text && *text && !(*text)->empty();
        debug_log("CLIPBOARD", "Late clipboard change after " + std::to_string(elapsed_ms(start)) + "ms"
                + (selected ? ". New content length: " + std::to_string((*text)->size()) + " chars" : ": no text"));
        if (intended && !(selected && **text == *intended)) {
            (void)desktop.write_clipboard_text(*intended);
            debug_log("CLIPBOARD", "Restored original clipboard content");
        }
        if (selected && watch.selection)
            watch.selection(std::move(**text));
        // One copy keystroke, one late copy: a later change is the user's own.
        ++m_generation;
        return;
    }
}

LateCopy& late_copy()
{
    static LateCopy watcher;
    return watcher;
}

} // namespace morvantix
