// The clipboard of a Wayland session through the data-control protocol
// (zwlr_data_control_manager_v1, offered by KWin and wlroots compositors):
// read, written and watched without a surface of ours having the focus. A
// Wayland connection of its own, served on a thread of its own; callable from
// any other thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace shell::desktop::wayland {

class DataControlClipboard {
public:
    struct Limits {
        std::chrono::milliseconds answer { 2000 };    // the compositor's answer to a request of ours
        std::chrono::milliseconds start_answer { 30000 }; // its first answers, at start on a machine still busy
        std::size_t max_text { 64u << 20 };           // bytes read from another owner
        std::chrono::milliseconds serve_idle { 5000 }; // a reader that stops taking our text
        std::size_t max_transfers { 8 };              // readers served at once
    };

    // Fails when there is no compositor, or it offers no data control.
    static std::expected<std::unique_ptr<DataControlClipboard>, std::string> start(Limits limits);
    static std::expected<std::unique_ptr<DataControlClipboard>, std::string> start() { return start(Limits {}); }
    // What we own on the clipboard goes with us (a clipboard manager of the
    // desktop has taken a copy of it by then, where one runs).
    ~DataControlClipboard();
    DataControlClipboard(DataControlClipboard const&) = delete;
    DataControlClipboard& operator=(DataControlClipboard const&) = delete;

    // Selections announced since start, our own included, and clearings.
    std::uint64_t change_count() const;
    // The clipboard's text (UTF-8; a Latin-1 STRING converted), none when the
    // clipboard is empty or holds no text. The owner gets `wait` for the
    // whole read: one that never writes, or never ends, fails the read then.
    std::expected<std::optional<std::string>, std::string> read_text(std::chrono::milliseconds wait);
    // We own the clipboard with this text, served to every reader until
    // another owner takes it. Returns once the compositor has taken it: the
    // change count has moved by then.
    std::expected<void, std::string> write_text(std::string text);
    // The text we wrote while our selection is the clipboard's: from the
    // compositor's announcement of it (before write_text returns) until it
    // announces another owner's selection or takes ours away; none else.
    std::optional<std::string> own_text() const;

    class Worker;

private:
    explicit DataControlClipboard(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> m_worker;
};

} // namespace shell::desktop::wayland
