// The clipboard of a Wayland session whose compositor offers no data control
// (GNOME): read and written through GTK's own clipboard, which the
// compositor serves to our windows only while one of them has the keyboard
// focus. Each call waits for that focus within its deadline; the change
// counter moves on every selection the compositor announces to us (so it
// sees no change while another program's window has the focus).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace shell::desktop::wayland {

class FocusClipboard {
public:
    enum class Focus {
        Ours,     // one of our windows has the keyboard focus
        Awaited,  // one of ours is shown and may take it
        Elsewhere, // none of ours is shown: nothing will take it
    };
    // Runs a function on the main thread, in the order posted.
    using Post = std::function<void(std::function<void()>)>;

    // Main thread. `focus` is asked on the main thread.
    FocusClipboard(Post post, std::function<Focus()> focus);
    ~FocusClipboard();
    FocusClipboard(FocusClipboard const&) = delete;
    FocusClipboard& operator=(FocusClipboard const&) = delete;

    std::uint64_t change_count() const { return m_changes->load(); }
    // Off the main thread. Fails at once while none of our windows is shown,
    // and once `wait` has passed without the focus or the owner's answer.
    std::expected<std::optional<std::string>, std::string> read_text(std::chrono::milliseconds wait);
    // Off the main thread; waits up to two seconds in all for the focus and
    // for the compositor to announce our selection.
    std::expected<void, std::string> write_text(std::string text);
    // Any thread: the text we wrote while GTK still serves it as the
    // clipboard's, until another owner's selection replaces ours.
    std::optional<std::string> own_text() const;

    // What we hold on the clipboard: the text of the write served last, until
    // GTK lets go of it.
    struct Own {
        mutable std::mutex mutex;
        std::uint64_t serial { 0 }; // the write served last
        std::optional<std::string> text;
    };

private:
    std::expected<void, std::string> await_focus(std::chrono::steady_clock::time_point until);
    template<typename T>
    std::optional<T> on_main(std::function<T()> fn, std::chrono::steady_clock::time_point until);

    Post m_post;
    std::function<Focus()> m_focus;
    GtkClipboard* m_clipboard;
    gulong m_handler { 0 };
    std::shared_ptr<std::atomic<std::uint64_t>> m_changes { std::make_shared<std::atomic<std::uint64_t>>(0) };
    std::shared_ptr<Own> m_own { std::make_shared<Own>() };
};

} // namespace shell::desktop::wayland
