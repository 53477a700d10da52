// The CLIPBOARD selection on a thread with an X connection of its own: the
// owner-change counter (XFixes), reading text from whoever owns it, owning it
// with our text and serving that text to any client that asks, and handing
// it to the clipboard manager before the process goes and when we stop. The
// PRIMARY selection is read and owned the same way (terminals without a copy
// key take their selection from it and paste it). Callable from any thread;
// the GTK main loop never waits on another client here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace shell::desktop::x11 {

class Clipboard {
public:
    struct Limits {
        int answer_ms { 1000 };           // the owner's answer to a conversion, and each INCR chunk
        std::size_t max_text { 64u << 20 }; // bytes read from another owner
        int transfer_idle_ms { 5000 };    // a requestor that stops taking our INCR chunks
        std::size_t max_transfers { 8 };  // INCR transfers served at once
        int hand_off_ms { 2000 };         // the clipboard manager's answer at exit
    };

    static std::expected<std::unique_ptr<Clipboard>, std::string> start(Limits limits);
    static std::expected<std::unique_ptr<Clipboard>, std::string> start() { return start(Limits {}); }
    // Hands our text to the clipboard manager when we still own the
    // clipboard and one runs, then stops the thread.
    ~Clipboard();
    Clipboard(Clipboard const&) = delete;
    Clipboard& operator=(Clipboard const&) = delete;

    // Owner changes of CLIPBOARD seen since start, our own included.
    std::uint64_t change_count() const;
    // UTF8_STRING, else STRING; none when the owner offers no text or there is
    // no owner. The owner gets `wait` for the whole read (its answers and every
    // INCR chunk), at most answer_ms for each answer.
    std::expected<std::optional<std::string>, std::string> read_text(std::chrono::milliseconds wait);
    std::expected<void, std::string> write_text(std::string text);
    // Our text while we own CLIPBOARD; none while another client owns it.
    std::optional<std::string> own_text();

    // Whether the program of the top-level `window` owns CLIPBOARD: a window
    // inside it or one made by the same client.
    std::expected<bool, std::string> held_by(unsigned long window);

    // PRIMARY's text while the program of the top-level `window` owns it (as
    // for held_by), none otherwise; `wait` as for read_text.
    std::expected<std::optional<std::string>, std::string> read_primary_of(unsigned long window, std::chrono::milliseconds wait);
    std::expected<void, std::string> write_primary(std::string text);
    // Before the process ends or replaces itself: hands our text to the
    // clipboard manager when we still own the clipboard and one runs, waiting
    // for its answer at most hand_off_ms; at once otherwise. The clipboard
    // stays in use, for a restart whose exec fails.
    void hand_off();

    class Worker;

private:
    explicit Clipboard(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> m_worker;
};

// ISO 8859-1 (the STRING type) to UTF-8, and back with '?' for what it cannot hold.
std::string latin1_to_utf8(std::string_view bytes);
std::string utf8_to_latin1(std::string_view text);

} // namespace shell::desktop::x11
